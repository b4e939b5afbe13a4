/*
 * Copies one access message into another field by field; the person goes through its own Assign,
 * and assigning a message to itself returns at once, leaving it unchanged.
 */
#include "data/uMessageKolvex.h"

void TMessageKolvex::Assign(const TMessageKolvex& source) {
    if (&source == this) {
        return;
    }
    Event = source.Event;
    Time = source.Time;
    Access = source.Access;
    Number = source.Number;
    ReaderIndex = source.ReaderIndex;
    StopList = source.StopList;
    EventName = source.EventName;
    Color = source.Color;
    ReaderName = source.ReaderName;
    ComputerName = source.ComputerName;
    Person.Assign(source.Person);
}
