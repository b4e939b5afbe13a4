#pragma once

#include <QString>

#include "data/uPerson.h"
#include "platform/Color.h"
#include "platform/DateTime.h"

// The access event as it travels through the station: built by the event intake or the protocol replay,
// completed by each window's routing decision (reader text, computer name, colour), copied by every window that
// shows it. Whoever creates a message frees it; windows keep copies.
class TMessageKolvex {
public:
    qint32 Number = 0; // sequence number in one protocol grid
    qint32 Event = 0;  // event code of the security system
    TDateTime Time = 0;
    QString EventName;
    qint32 Access = 0;
    QString ComputerName;
    QString ReaderName;
    qint32 ReaderIndex = 0;
    qint32 StopList = 0; // bit 16 marks a stop-list event
    TPerson Person;      // owned copy; empty when the event names no known person
    TColor Color = clWindow;

    // Copies every field; the person is copied into this message's own person record.
    void Assign(const TMessageKolvex& source);
};
