#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "data/uKeyedList.h"
#include "data/uMessageKolvex.h"
#include "settings/uEquipmentTree.h"
#include "settings/uEventParams.h"
#include "settings/uGlobal.h"
#include "settings/uQuerySource.h"
#include "settings/uWindowEventParams.h"

// One reader of the security system: its node in every window's tree and its computer's position in Computers.
class TItem {
public:
    explicit TItem(int compIndex) : CompIndex(compIndex) {}
    std::array<TTreeNode*, WindowCount> WindowNodes{}; // card windows 0..11; nodes owned by the trees
    TTreeNode* ProtocolNode = nullptr;
    int CompIndex = 0;
};

// A workplace computer as the central database lists it.
struct TCompHelper {
    QString Name;
    QString Address; // TCP/IP address as stored centrally
};

// Which window shows an event and in which colour. Holds the thirteen equipment trees (protocol window and card
// windows), the reader index, the computer list and the global parameter set for the whole run; the settings
// dialog owns one and presents its trees. Main thread only.
class TRoutingState {
public:
    // The central queries that build the trees.
    static const char* const ComputersSql;
    static const char* const DevicesSql;
    static const char* const ReadersSql;

    // Makes the thirteen roots ("Настройки окна", a window parameter set named after the window's page: "Протокол"
    // for the protocol window, "Окно #" and the number for the card windows), the protocol root selected (2),
    // the card roots not (1); an empty computer list, no reader index and a default global set.
    TRoutingState();
    ~TRoutingState();
    TRoutingState(const TRoutingState&) = delete;
    TRoutingState& operator=(const TRoutingState&) = delete;

    // Fills every tree, the computer list and the reader index from the central database (computers, devices,
    // readers). False when not connected (ServerConnected) or a query failed or a row could not be read; what was
    // added until then stays, and the reader index exists only once the reader query has succeeded. Runs once.
    bool BuildEquipmentTree(IQuerySource& source);

    // Routing decisions (see the .cpp). They write ReaderName, ComputerName and Color into msg.
    bool WindowAcceptsEvent(int Index, TMessageKolvex& Msg);
    bool ProtocolAcceptsEvent(TMessageKolvex& Msg);
    bool GlobalAcceptsEvent(TMessageKolvex& Msg);
    // Appends the addresses of the computers whose readers some window uses; entries stay, none twice.
    void GetWorkplaceAddresses(QStringList& List);

    // The reader index keyed by the reader's GIndex as decimal text; nullptr until the trees have been built.
    TKeyedList<TItem>* Readers() const { return m_readers.get(); }
    const std::vector<TCompHelper>& Computers() const { return m_computers; }
    TEventParams& GlobalParams() const { return *m_globalParams; }
    // Card window index 0..11.
    TEquipmentTree* WindowTree(int index) const { return m_windowTrees.at(static_cast<size_t>(index)).get(); }
    TEquipmentTree* ProtocolTree() const { return m_protocolTree.get(); }
    // By window-name index: 0 the protocol window, 1..12 card window 1..12.
    TEquipmentTree* Tree(int nameIndex) const { return nameIndex == 0 ? ProtocolTree() : WindowTree(nameIndex - 1); }

    // Window names: index 0 the protocol window, i (1..12) card window i.
    QStringList WindowNames;
    // Fired by SaveWindowParameters for every window (1..12, then 0) with its root's WindowName.
    std::function<void(int Index, const QString& Name)> OnWindowNameChanged;

    // The root's parameter set of a tree.
    static TWindowEventParams& RootParams(TEquipmentTree* tree);

private:
    bool decide(const TItem& item, TTreeNode* node, TMessageKolvex& msg);
    bool buildComputers(IQuerySource& source, TKeyedList<TItem>& computerMap);
    bool buildDevices(IQuerySource& source, const TKeyedList<TItem>& computerMap, TKeyedList<TItem>& deviceMap);
    bool buildReaders(IQuerySource& source, const TKeyedList<TItem>& deviceMap);
    // Adds one node under each window's parent node of parentItem (the roots when nullptr) and records it in item.
    void addNodes(TItem& item, const TItem* parentItem, const QString& caption, int gIndex, int image,
                  TParamFrame frame);

    std::array<std::unique_ptr<TEquipmentTree>, WindowCount> m_windowTrees;
    std::unique_ptr<TEquipmentTree> m_protocolTree;
    std::unique_ptr<TKeyedList<TItem>> m_readers;
    std::vector<TCompHelper> m_computers;
    std::unique_ptr<TEventParams> m_globalParams;
};
