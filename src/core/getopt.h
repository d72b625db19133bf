// The option parser: reads a command line against a table of option rows,
// with response files ("@file") and the words of the program's environment
// variable appended, and prints the option help.
#pragma once

#include "core/wren.h"

struct getopt_option {
    const char *key;      // letter, optional ":d" ":f" ":s", optional "!"
    const char *argument; // argument text for the help, or nullptr
    const char *string;   // long name, or nullptr
    const char *help;
    const char *info;
};

struct getopt_state {
    int optinit;
    int optind;
    int optopt;
    char *optarg;
};

constexpr int MAX_ARGC = 512;

int getopt_get(int argc, char **argv, const getopt_option *options, getopt_state *state);
void getopt_show(const getopt_option *options, int extended);
