// The printf check of the log calls' format strings. The log calls format
// with the C printf rules (log_message.h), whatever the system: MinGW's GCC
// takes the "printf" archetype as the Microsoft C library's, so GCC is asked
// for those rules by name ("gnu_printf"); clang has no such name, and its
// "printf" is those rules.
#pragma once

#if defined(__clang__)
#define PEX_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#else
#define PEX_PRINTF_FORMAT(string, first) __attribute__((format(gnu_printf, string, first)))
#endif
