/*
 * Turns the settings dialog's field values into the global settings, and runs the start-up load of
 * the window parameters. Apply stores addresses only after they pass through ParseIpAddress and
 * JoinIpAddress, so the stored text has the plain a.b.c.d form. Committing and cancelling the
 * trees go through each tree's ApplyAll and CancelAll.
 */
#include "settings/uSettingsApply.h"

#include <QStringList>

#include "settings/uSettings.h"

bool ParseIpAddress(const QString& text, std::array<int, 4>* parts) {
    const QStringList items = text.split(QLatin1Char('.'));
    if (items.size() != 4) {
        return false;
    }
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const QString item = items.at(i).trimmed();
        // Digits only: toInt alone would take a sign or blanks inside.
        if (item.isEmpty() || item.size() > 3) {
            return false;
        }
        for (const QChar c : item) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                return false;
            }
        }
        values[static_cast<size_t>(i)] = item.toInt();
        if (values[static_cast<size_t>(i)] > 255) {
            return false;
        }
    }
    // parts is written only after all four numbers have passed, so a failed parse leaves it
    // untouched; with nullptr the call only checks the text.
    if (parts) {
        *parts = values;
    }
    return true;
}

QString JoinIpAddress(const std::array<int, 4>& parts) {
    return QStringLiteral("%1.%2.%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

QString AddressForField(const QString& stored) {
    std::array<int, 4> parts{};
    return ParseIpAddress(stored, &parts) ? JoinIpAddress(parts) : QStringLiteral("127.0.0.1");
}

bool ApplyNetworkSettings(const QString& portText, const QString& addressText, QString* error) {
    bool ok = false;
    // Both fields are checked before any global is written, so a rejected Apply changes none of
    // them.
    const int port = portText.trimmed().toInt(&ok);
    if (!ok || port < 0 || port > MaxHostPort) {
        if (error) {
            *error = QStringLiteral("Порт подключения должен быть числом от 0 до %1.").arg(MaxHostPort);
        }
        return false;
    }
    std::array<int, 4> field{};
    if (!ParseIpAddress(addressText, &field)) {
        if (error) {
            *error = QStringLiteral("IP адрес компьютера с MDS должен состоять из четырёх чисел от 0 до 255, "
                                    "разделённых точками.");
        }
        return false;
    }
    iHostPort = port;
    // An empty stored address takes the new one without marking a change.
    if (!IPAdress.isEmpty()) {
        // A stored text that is not four numbers (the field showed the default in its place) counts as changed
        // when the field's address is another text.
        std::array<int, 4> stored{};
        const bool changed = ParseIpAddress(IPAdress, &stored) ? stored != field : IPAdress != JoinIpAddress(field);
        if (changed) {
            ChangeIPAdress = true; // cleared only by the start-up that acts on it
        }
    }
    IPAdress = JoinIpAddress(field);
    return true;
}

int HideTimeShown(int seconds, bool minutes) {
    // Example: 150 seconds shown in minutes is 2, and applying that stores 120, so the extra 30
    // seconds are lost.
    return minutes ? seconds / 60 : seconds;
}

int HideTimeSeconds(int value, bool minutes) {
    return minutes ? value * 60 : value;
}

void ApplyViewSettings(int protocolEntries, bool topMost, bool hideInfo, int timeView, bool minutes) {
    ProtocolEntries = protocolEntries;
    TopMost = topMost;
    HideInfo = hideInfo;
    HideInfoMin = minutes;
    HideInfoTime = HideTimeSeconds(timeView, minutes);
}

bool ReplaceTemplateSettings(std::unique_ptr<TTemplateSettings> edited) {
    // A null edited object returns false and changes nothing; when there is no current object, any
    // edited one is installed.
    if (!edited || (TemplateSettings && edited->Equals(*TemplateSettings))) {
        return false;
    }
    delete TemplateSettings;
    // Ownership passes from the unique_ptr to the global raw pointer.
    TemplateSettings = edited.release();
    return true;
}

bool LoadParameters(TRoutingState& state, IQuerySource& source) {
    if (!state.BuildEquipmentTree(source)) {
        return false;
    }
    // The results of the save and the load do not change the return value; both calls report their
    // own failures.
    if (ChangeIPAdress) {
        SaveWindowParameters(state);
    } else {
        LoadWindowParameters(state);
    }
    CancelCardWindowTrees(state);
    return true;
}

void CommitWindowTrees(TRoutingState& state) {
    // nameIndex 0 is the protocol tree, so the inclusive bound reaches every card window as well.
    for (int nameIndex = 0; nameIndex <= WindowCount; ++nameIndex) {
        TEquipmentTree* tree = state.Tree(nameIndex);
        tree->ApplyAll();
        // Read after ApplyAll, so the window name is the one just committed.
        state.WindowNames[nameIndex] = TRoutingState::RootParams(tree).WindowName;
    }
}

void CancelCardWindowTrees(TRoutingState& state) {
    for (int i = 0; i < WindowCount; ++i) {
        state.WindowTree(i)->CancelAll();
    }
}
