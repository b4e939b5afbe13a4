/*
 * Converts text between Windows-1251 and UTF-8 through one mapping. Cp1251ToUtf8 turns each byte
 * into a code point with codePoint and writes it with appendUtf8, and AppendUtf8AsCp1251 decodes
 * each UTF-8 sequence into a code point and maps it back with toByte, so both directions use the
 * same table. Bytes below 0x80 pass through unchanged both ways.
 */
#include "MdsText.h"

#include <cstdint>

namespace {
// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
const uint16_t kHigh[64] = {0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
                            0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                            0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
                            0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
                            0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
                            0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

unsigned codePoint(unsigned char c) {
    if (c < 0x80)
        return c;
    if (c >= 0xC0)
        return 0x410 + (c - 0xC0);
    // Index 0..63 covers the bytes 0x80..0xBF; the other two ranges are handled above.
    return kHigh[c - 0x80];
}

// Every code point codePoint returns is below 0x10000, so the one- to three-byte forms are enough.
// For example, U+0410 becomes 0xD0 0x90.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// After the two ranges that have a formula, this searches the table linearly; U+044F, for example,
// gives 0xC0 + 0x3F = 0xFF.
char toByte(unsigned cp) {
    if (cp < 0x80)
        return static_cast<char>(cp);
    if (cp >= 0x410 && cp <= 0x44F)
        return static_cast<char>(0xC0 + (cp - 0x410));
    for (int i = 0; i < 64; ++i) {
        if (kHigh[i] == cp)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}
} // namespace

std::string Cp1251ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char c : text)
        appendUtf8(out, codePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1251(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendUtf8AsCp1251(out, text.data(), text.size());
    return out;
}

void AppendUtf8AsCp1251(std::string& out, const char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and the mask for its own payload
        // bits. A byte from 0x80 to 0xBF has no lead here, so it alone becomes '?'.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        unsigned cp = c & (extra == 3 ? 0x07 : extra == 2 ? 0x0F : 0x1F);
        ++i;
        if (extra == 0) {
            out.push_back('?');
            continue;
        }
        // Stops early at the end of input or at a byte that is not 10xxxxxx, which then starts the
        // next character. For example, 0xD0 0x96 gives (0x10 << 6) | 0x16 = 0x416, written as
        // 0xC6. Four-byte sequences decode above 0xFFFF, match nothing and become '?'.
        for (int k = 0; k < extra && i < n && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80; ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
        out.push_back(toByte(cp));
    }
}
