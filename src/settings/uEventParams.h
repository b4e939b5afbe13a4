#pragma once

#include <memory>

#include "platform/Color.h"

class TEventParams;

// A class reference: the virtual constructor of a parameter-set class. Code that is given one creates sets of
// that class (and so runs its most derived constructor) without knowing it.
using TEventParamsClass = std::unique_ptr<TEventParams> (*)();

// One event filter parameter set: eleven event-kind switches and three colours.
class TEventParams {
public:
    bool IdentificationHO = true;     // code 34
    bool AccessGranted = true;        // code 28
    bool Pass = true;                 // code 32
    bool ArmPartition = true;         // code 241
    bool DisarmPartition = true;      // code 242
    bool QueryArmPartition = true;    // code 243
    bool AccessOpen = true;           // code 219
    bool AccessRestore = true;        // code 30
    bool QueryDisarmPartition = true; // code 244
    bool AccessDenied = true;         // code 29
    bool AccessDeniedAll = true;      // code 25
    TColor ColorStop = clRed;
    TColor ColorWarning = clYellow;
    TColor ColorDefault = clWindow;

    TEventParams() = default;
    virtual ~TEventParams() = default;
    TEventParams(const TEventParams&) = delete;
    TEventParams& operator=(const TEventParams&) = delete;

    // The class reference of this class, and of the object's own class.
    static std::unique_ptr<TEventParams> Create();
    virtual TEventParamsClass ClassType() const { return &TEventParams::Create; }

    // Copies the fields of each class level that both this object and source have; a level source lacks keeps
    // its values.
    virtual void Assign(const TEventParams& source);
    // A new set of this object's class with this object's values.
    std::unique_ptr<TEventParams> Clone() const;

    // True when the switch that admits the event code is on; false for every code without a switch.
    bool AcceptsEvent(int eventCode) const;
    // The colour of an admitted event: ColorStop for a stop-list event (bit 16 of stopList), ColorWarning for code
    // 29, ColorDefault for the other admitted codes, the window colour for any other code.
    TColor EventColor(int eventCode, int stopList) const;

    // The switches in the order the settings file writes them.
    struct TSwitch {
        const char* name;
        bool TEventParams::*field;
    };
    static const TSwitch Switches[11];
    struct TColorField {
        const char* name;
        TColor TEventParams::*field;
    };
    static const TColorField Colors[3];
};

// Creates a set through a class reference; the most derived constructor of that class runs.
inline std::unique_ptr<TEventParams> NewEventParams(TEventParamsClass cls) {
    return cls();
}
