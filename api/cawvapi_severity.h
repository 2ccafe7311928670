// The colour each severity code stands for, as the tools and the admin tool
// name it. Codes outside 0 to 6 are stored all the same but have no colour;
// each program says so in its own words. A table of constants only, so that
// a program may include it and still share no code with another.
#ifndef CAWV_API_CAWVAPI_SEVERITY_H_
#define CAWV_API_CAWVAPI_SEVERITY_H_

// Indexed by the severity code; each name in a field of 16 characters,
// terminator and zero fill included.
constexpr int kSeverityColourCount = 7;
constexpr char kSeverityColourNames[kSeverityColourCount][16] = {
    "Normal Green",     // 0
    "No color change",  // 1
    "Warning Yellow",   // 2
    "Minor Yellow",     // 3
    "Major Yellow",     // 4
    "Critical Red",     // 5
    "Down Black",       // 6
};

#endif  // CAWV_API_CAWVAPI_SEVERITY_H_
