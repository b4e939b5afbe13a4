#pragma once

// Windows-1251 <-> UTF-8 for the emulated server and the query tool: the wire carries Windows-1251, SQLite and the
// terminal UTF-8. Code points without a Windows-1251 byte become '?'.

#include <cstddef>
#include <string>

std::string Cp1251ToUtf8(const std::string& text);
std::string Utf8ToCp1251(const std::string& text);
// Appends the Windows-1251 form of the UTF-8 text of n bytes at p to out.
void AppendUtf8AsCp1251(std::string& out, const char* p, size_t n);
