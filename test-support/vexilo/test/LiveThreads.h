// Counts the threads of the test process that a test names, as the kernel lists them. A thread
// the program has joined may still be listed for a moment: pthread_join returns once the exiting
// thread has let go of the address space, before the kernel takes it off the list, and on a busy
// machine that moment is long enough to be seen. Its exit has begun by then, which the kernel
// says in the thread's flags, so a thread on its way out is not counted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vexilo::test {

// PF_EXITING in the kernel's flags word of a task.
inline constexpr unsigned long kTaskExitingFlag = 0x4;

// The fields of /proc/<pid>/task/<tid>/stat between the name and the flags word: state, ppid,
// pgrp, session, tty_nr and tpgid.
inline constexpr int kStatFieldsBeforeFlags = 6;

// How many threads of this process are named `name` and have not begun to exit.
inline int liveThreadsNamed(std::string_view name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // "tid (name) state ... flags ...": the name may hold blanks and parentheses; a thread
        // gone since the listing reads as an empty line.
        std::ifstream statFile(task.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        const std::size_t nameBegin = stat.find('(');
        const std::size_t nameEnd = stat.rfind(')');
        if (nameBegin == std::string::npos || nameEnd == std::string::npos || nameEnd < nameBegin ||
            std::string_view(stat).substr(nameBegin + 1, nameEnd - nameBegin - 1) != name) {
            continue;
        }
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string field;
        for (int skipped = 0; skipped < kStatFieldsBeforeFlags; ++skipped) {
            fields >> field;
        }
        unsigned long flags = 0;
        if (fields >> flags && (flags & kTaskExitingFlag) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace vexilo::test
