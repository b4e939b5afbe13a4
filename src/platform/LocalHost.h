#pragma once

#include <QString>

// This computer's host name and its first non-loopback IPv4 address in dotted form. Returns false when the name
// is not known or no such address exists; hostName is set whenever the name is known, address is empty on failure.
bool localHostInfo(QString* hostName, QString* address);
