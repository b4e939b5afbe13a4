/*
 * Implements event filter parameter sets and their class references. Each class has a static
 * Create that serves as its class reference, ClassType returns it, and Clone builds an object of
 * the same most derived class through it before Assign copies the values. Assign chains from the
 * derived class down to the base, and each level copies its own fields only when the source has
 * that level. The Switches and Colors tables pair setting names with member pointers so that
 * fields can be handled in a loop. AcceptsEvent and EventColor map event codes to switches and
 * colours.
 */
#include "settings/uEventParams.h"

#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uWindowEventParams.h"

namespace {
// Bit 16 of the stop-list argument.
constexpr int StopListBit = 0x10000;
} // namespace

const TEventParams::TSwitch TEventParams::Switches[11] = {
    {"IdentificationHO", &TEventParams::IdentificationHO},
    {"AccessGranted", &TEventParams::AccessGranted},
    {"Pass", &TEventParams::Pass},
    {"ArmPartition", &TEventParams::ArmPartition},
    {"DisarmPartition", &TEventParams::DisarmPartition},
    {"QueryArmPartition", &TEventParams::QueryArmPartition},
    {"QueryDisarmPartition", &TEventParams::QueryDisarmPartition},
    {"AccessDenied", &TEventParams::AccessDenied},
    {"AccessDeniedAll", &TEventParams::AccessDeniedAll},
    {"AccessOpen", &TEventParams::AccessOpen},
    {"AccessRestore", &TEventParams::AccessRestore},
};

const TEventParams::TColorField TEventParams::Colors[3] = {
    {"ColorStop", &TEventParams::ColorStop},
    {"ColorWarning", &TEventParams::ColorWarning},
    {"ColorDefault", &TEventParams::ColorDefault},
};

std::unique_ptr<TEventParams> TEventParams::Create() {
    return std::make_unique<TEventParams>();
}

void TEventParams::Assign(const TEventParams& source) {
    for (const TSwitch& s : Switches) {
        // Only fields listed in Switches and Colors are copied, so a new switch must also be added
        // to the table and its size.
        this->*s.field = source.*s.field;
    }
    for (const TColorField& c : Colors) {
        this->*c.field = source.*c.field;
    }
}

std::unique_ptr<TEventParams> TEventParams::Clone() const {
    // ClassType and Assign are both virtual, so cloning a TWindowEventParams gives a
    // TWindowEventParams with Derive and WindowName copied too.
    std::unique_ptr<TEventParams> copy = ClassType()();
    copy->Assign(*this);
    return copy;
}

bool TEventParams::AcceptsEvent(int eventCode) const {
    switch (eventCode) {
    case 34:
        return IdentificationHO;
    case 28:
        return AccessGranted;
    case 32:
        return Pass;
    case 241:
        return ArmPartition;
    case 242:
        return DisarmPartition;
    case 243:
        return QueryArmPartition;
    case 219:
        return AccessOpen;
    case 30:
        return AccessRestore;
    case 244:
        return QueryDisarmPartition;
    case 29:
        return AccessDenied;
    case 25:
        return AccessDeniedAll;
    default:
        return false;
    }
}

TColor TEventParams::EventColor(int eventCode, int stopList) const {
    // The stop-list bit takes precedence over the code: code 29 with the bit set gives ColorStop,
    // not ColorWarning.
    if ((stopList & StopListBit) != 0) {
        return ColorStop;
    }
    switch (eventCode) {
    case 29:
        return ColorWarning;
    case 25:
    case 28:
    case 30:
    case 32:
    case 34:
    case 219:
    case 241:
    case 242:
    case 243:
    case 244:
        return ColorDefault;
    default:
        // Codes without a switch get the plain window colour.
        return clWindow;
    }
}

std::unique_ptr<TEventParams> TCompDeviceReaderEventParams::Create() {
    return std::make_unique<TCompDeviceReaderEventParams>();
}

void TCompDeviceReaderEventParams::Assign(const TEventParams& source) {
    TEventParams::Assign(source);
    // Assigning from a plain TEventParams copies the switches and colours and leaves Derive as it
    // was.
    if (const auto* s = dynamic_cast<const TCompDeviceReaderEventParams*>(&source)) {
        Derive = s->Derive;
    }
}

std::unique_ptr<TEventParams> TWindowEventParams::Create() {
    return std::make_unique<TWindowEventParams>();
}

void TWindowEventParams::Assign(const TEventParams& source) {
    // The base and Derive levels are copied first through the parent's Assign.
    TCompDeviceReaderEventParams::Assign(source);
    if (const auto* s = dynamic_cast<const TWindowEventParams*>(&source)) {
        WindowName = s->WindowName;
    }
}
