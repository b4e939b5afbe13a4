#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Sample central database for the emulated central server: the tables the station reads (VersionDB, pList,
// pCompany, pDivision, pPost, Groups, Comps, RSLines, DevItems, pMark) filled with deterministic data for a seed.
// Texts are stored as UTF-8 (the server converts them to Windows-1251 on the wire); date-times as ISO-8601 text
// "yyyy-MM-dd HH:mm:ss.zzz"; photos as BLOBs holding small BMP pictures; access codes (pMark.CodeP) as BLOBs holding
// the exact stored bytes, since their running-sum form is not text.
namespace sampledata {

struct Options {
    int persons = 100;
    uint32_t seed = 1;
    int computers = 3;
    int devicesPerComputer = 2;
    int readersPerDevice = 2;
    // Address of every workplace computer (the demo runs the workplaces on this machine).
    std::string computerAddress = "127.0.0.1";
};

// A privileged user's code as the generator stores it, with the password the station must accept.
struct Operator {
    int owner = 0;      // pList.ID
    int status = 0;     // pList.Status, 1..4
    int config = 0;     // pMark.Config: bit 0x40 selects the running-sum form
    int markStatus = 0; // pMark.Status: bit 0x200 admits the code at the station's login
    std::string password;
};

// The operators the generator creates for a seed (the same list generate() writes).
std::vector<Operator> operators(uint32_t seed);

// Creates (or replaces the tables of) the database at path. Returns false with a message on failure.
bool generate(const std::string& path, const Options& options, std::string* error);

// The stored form of a code: escapes the bytes 0x00, 0xFE, blank, backslash and line feed as 0xFE 1..5, after
// prefixing a start byte (config bit 0x40 clear) or turning the text into a running sum from that start byte.
std::string encodeCode(const std::string& password, int config, unsigned char startByte);

} // namespace sampledata
