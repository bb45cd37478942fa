#pragma once

#include "SplitterState.h"

// Sizes and texts that the window's construction and its layout code both use.
namespace vexilo::layout {

inline constexpr int kTimelinePanelHeight = 156;
inline constexpr int kViewerPanelHeight = 520;
inline constexpr int kSideBySideWidth = 640;
inline constexpr int kFrameViewerSplitterHandleWidth = 7;
inline constexpr int kStyleSplitterHandleWidth = -1;
// The splitter between the picture strip and the viewers, and the one between viewers A and B.
inline constexpr SplitterDefaults kFrameViewerSplitterDefaults{
    Qt::Vertical, kFrameViewerSplitterHandleWidth, false, true, {kTimelinePanelHeight, kViewerPanelHeight}};
inline constexpr SplitterDefaults kSideBySideSplitterDefaults{
    Qt::Horizontal, kStyleSplitterHandleWidth, false, true, {kSideBySideWidth, kSideBySideWidth}};
inline constexpr const char* kNoProjectText = "No project opened";

}  // namespace vexilo::layout
