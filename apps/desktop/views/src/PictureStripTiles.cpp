/*
 * Keeps the strip's tiles in a vector sorted by display index, with a table from picture id to
 * display index so that a tile is found by binary search. Thumbnails sit in a map keyed by picture
 * id, and each entry holds an iterator into a recency list. place puts a tile at its sorted
 * position, or moves it there when its display index changes. storeImage and releaseImage keep
 * imageBytes_, the map and the list in step, and evictOverBudget then drops images from the list's
 * back until the byte total fits. Inserting or erasing a tile shifts later positions, so a
 * position is stale after place.
 */
#include "PictureStripTiles.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vexilo {

// A negative budget is clamped to zero, so that evictOverBudget drops every non-empty image.
PictureStripTiles::PictureStripTiles(std::int64_t byteBudget) : byteBudget_(std::max<std::int64_t>(byteBudget, 0)) {}

std::size_t PictureStripTiles::sortedInsertPosition(std::int64_t displayIndex) const {
    // upper_bound puts a new tile after those with an equal display index: inserting 5 into the
    // indices 3, 5, 5, 8 gives position 3.
    const auto after = std::upper_bound(tiles_.begin(), tiles_.end(), displayIndex,
                                        [](std::int64_t index, const PictureStripTile& tile) {
                                            return index < tile.displayIndex;
                                        });
    return static_cast<std::size_t>(std::distance(tiles_.begin(), after));
}

std::optional<std::size_t> PictureStripTiles::positionOf(domain::PictureId pictureId) const {
    const std::int64_t* known = displayIndexById_.find(pictureId);
    if (known == nullptr) {
        return std::nullopt;
    }
    const std::int64_t displayIndex = *known;
    // Several tiles may share a display index, so lower_bound finds the first of that run and the
    // loop scans the run for the matching id.
    auto tile = std::lower_bound(tiles_.begin(), tiles_.end(), displayIndex,
                                 [](const PictureStripTile& candidate, std::int64_t index) {
                                     return candidate.displayIndex < index;
                                 });
    for (; tile != tiles_.end() && tile->displayIndex == displayIndex; ++tile) {
        if (tile->pictureId == pictureId) {
            return static_cast<std::size_t>(std::distance(tiles_.begin(), tile));
        }
    }
    return std::nullopt;
}

const QImage* PictureStripTiles::imageAt(std::size_t position) const {
    const auto kept = imagesById_.find(tiles_.at(position).pictureId);
    return kept != imagesById_.end() ? &kept->second.image : nullptr;
}

void PictureStripTiles::setThumbnail(domain::PictureId pictureId, std::int64_t displayIndex, QImage image) {
    storeImage(place(pictureId, displayIndex), std::move(image));
    evictOverBudget();
}

void PictureStripTiles::addTile(domain::PictureId pictureId, std::int64_t displayIndex) {
    static_cast<void>(place(pictureId, displayIndex));
}

std::size_t PictureStripTiles::place(domain::PictureId pictureId, std::int64_t displayIndex) {
    std::optional<std::size_t> position = positionOf(pictureId);
    // A tile already at this display index is reused as it stands, keeping its image and
    // imageAsked flag.
    if (position && tiles_[*position].displayIndex != displayIndex) {
        // Moved rather than updated in place, so that the tiles stay sorted for every lookup.
        releaseImage(*position);
        tiles_.erase(tiles_.begin() + static_cast<std::ptrdiff_t>(*position));
        position.reset();
    }
    if (!position) {
        position = sortedInsertPosition(displayIndex);
        tiles_.insert(tiles_.begin() + static_cast<std::ptrdiff_t>(*position),
                      PictureStripTile{pictureId, displayIndex, false});
        // Recording the new index here lets the next positionOf find the tile at its new place.
        displayIndexById_.set(pictureId, displayIndex);
    }
    return *position;
}

void PictureStripTiles::storeImage(std::size_t position, QImage image) {
    releaseImage(position);
    PictureStripTile& tile = tiles_[position];
    // A null image leaves the tile without one, with imageAsked cleared, so askForImageOnce
    // returns true for it again.
    tile.imageAsked = false;
    if (image.isNull()) {
        return;
    }
    imageBytes_ += static_cast<std::int64_t>(image.sizeInBytes());
    // A newly stored image counts as the most recently shown, so it is evicted last.
    recentlyShown_.push_front(tile.pictureId);
    imagesById_[tile.pictureId] = KeptImage{std::move(image), recentlyShown_.begin()};
}

void PictureStripTiles::releaseImage(std::size_t position) {
    PictureStripTile& tile = tiles_[position];
    const auto kept = imagesById_.find(tile.pictureId);
    if (kept == imagesById_.end()) {
        return;
    }
    imageBytes_ -= static_cast<std::int64_t>(kept->second.image.sizeInBytes());
    tile.imageAsked = false;
    recentlyShown_.erase(kept->second.recency);
    imagesById_.erase(kept);
}

void PictureStripTiles::evictOverBudget(bool evictedMayAsk) {
    while (imageBytes_ > byteBudget_ && !recentlyShown_.empty()) {
        const std::optional<std::size_t> position = positionOf(recentlyShown_.back());
        // An id in the list with no tile is removed from the map and the list without looking up a
        // position.
        if (!position) {
            imagesById_.erase(recentlyShown_.back());
            recentlyShown_.pop_back();
            continue;
        }
        releaseImage(*position);
        // restoreImage passes false, which marks evicted tiles as already asked, so
        // askForImageOnce refuses them until allowAskingAgain.
        tiles_[*position].imageAsked = !evictedMayAsk;
    }
}

void PictureStripTiles::restoreImage(std::size_t position, QImage image) {
    storeImage(position, std::move(image));
    evictOverBudget(false);
}

void PictureStripTiles::markShown(std::size_t position) {
    const auto kept = imagesById_.find(tiles_.at(position).pictureId);
    if (kept != imagesById_.end()) {
        // splice moves the node to the front without invalidating the iterator stored in
        // KeptImage.
        recentlyShown_.splice(recentlyShown_.begin(), recentlyShown_, kept->second.recency);
    }
}

bool PictureStripTiles::askForImageOnce(std::size_t position) {
    PictureStripTile& tile = tiles_.at(position);
    if (imagesById_.contains(tile.pictureId) || tile.imageAsked) {
        return false;
    }
    tile.imageAsked = true;
    return true;
}

void PictureStripTiles::allowAskingAgain(std::size_t position)
{
    tiles_.at(position).imageAsked = false;
}

void PictureStripTiles::setByteBudget(std::int64_t bytes) {
    byteBudget_ = std::max<std::int64_t>(bytes, 0);
    // Lowering the budget evicts at once rather than on the next store.
    evictOverBudget();
}

void PictureStripTiles::clear() {
    tiles_.clear();
    displayIndexById_.clear();
    recentlyShown_.clear();
    imagesById_.clear();
    imageBytes_ = 0;
}

}  // namespace vexilo
