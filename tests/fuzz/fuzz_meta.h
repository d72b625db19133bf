// The commands that the meta-command harness carries out from its input's
// command lines: at most 64 lines, stopping before a fifth line that names
// "run"; a line is skipped when it holds a NUL or names a path outside the
// sandbox. The seed coverage test reads the seeds through the same function.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// A command's words, taken as the library takes them, name files inside the
// sandbox: no word starts with "/" or "\\" (which the stream layer reads as
// "/"), so none names an absolute path, and none holds "..", so none climbs
// out of the working directory. Paths below it and the configuration's
// folders ("$path.filters$/...", all inside the sandbox) are fine.
inline bool fuzz_meta_in_sandbox(const std::string &command) {
    if (command.find('\0') != std::string::npos) return false;
    static const char *const forms[] = {"run fxdriver %4095s on bitmap %4095s and save as %4095s",
                                        "set fxdriver %4095s parameter %4095s to %4095s"};
    std::vector<char> words(3 * 4096);
    for (const char *form : forms) {
        char *word[3] = {&words[0], &words[4096], &words[2 * 4096]};
        const int count = std::sscanf(command.c_str(), form, word[0], word[1], word[2]);
        for (int i = 0; i < count; i++)
            if (word[i][0] == '/' || word[i][0] == '\\' || std::strstr(word[i], "..")) return false;
    }
    return true;
}

inline std::vector<std::string> fuzz_meta_commands(std::string_view commands) {
    std::vector<std::string> kept;
    size_t start = 0;
    int runs = 0;
    for (int count = 0; count < 64 && start < commands.size(); count++) {
        size_t end = commands.find('\n', start);
        if (end == std::string_view::npos) end = commands.size();
        const std::string command(commands.substr(start, end - start));
        start = end + 1;
        if (!fuzz_meta_in_sandbox(command)) continue;
        if (command.find("run") != std::string::npos && ++runs > 4) break;
        kept.push_back(command);
    }
    return kept;
}
