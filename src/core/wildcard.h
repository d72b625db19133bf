// One direction of the wildcard match, untraced so that the function trace's
// own filters can use it. A '*' matches any run of characters; the character
// after a '*' is taken literally even when it is another '*' ('?' keeps its
// meaning), and a '*' that ends the pattern matches the rest. Only the last
// star is ever backtracked, which gives the same answer as trying every
// position recursively, in time linear per star.
#pragma once

inline int wildcard_match(const char *string, const char *pattern) {
    const char *s = string;
    const char *p = pattern;
    const char *literal = nullptr; // the pattern position right after the last star
    const char *star_s = nullptr;  // where the last star's run currently ends
    for (;;) {
        if (*p == '*' && p != literal) {
            if (p[1] == '\0') return 1;
            literal = p + 1;
            star_s = s;
            p++;
            continue;
        }
        if (*p == '\0') {
            if (*s == '\0') return 1;
        } else if (*s != '\0' && (*p == '?' || *p == *s)) {
            p++;
            s++;
            continue;
        }
        // Mismatch: let the last star take one more character.
        if (!literal || *star_s == '\0') return 0;
        s = ++star_s;
        p = literal;
    }
}
