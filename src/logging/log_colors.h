#pragma once

#include <string>

// Console colour sequences shared by every source that prints coloured text.
static const std::string BOLD_GREEN = "\x1b[1;32m";
static const std::string BOLD_RED = "\x1b[1;31m";
static const std::string BOLD_YELLOW = "\x1b[1;33m";
static const std::string COLOR_RESET = "\x1b[0m";
static const std::string PLAIN_RED = "\x1b[31m";
