#pragma once

#include "platform/ErrorReporter.h"

// Shows each reported failure in a modal message box captioned "Nomik".
class TMessageBoxReporter : public IErrorReporter {
public:
    void ShowError(const QString& text) override;
};
