#pragma once

// The state of the central server link as the login dialog reads it. The owner of the central client implements
// it; its connect and disconnect notices reach the dialog through EnablePassword and DisablePassword.
class ILinkState {
public:
    virtual ~ILinkState() = default;
    // True while the client is connected to the central server. Main thread.
    virtual bool Connected() const = 0;
};
