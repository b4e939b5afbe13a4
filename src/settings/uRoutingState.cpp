/*
 * Builds the equipment trees from three central queries and routes events through them.
 * Construction makes one root per window; BuildEquipmentTree then reads computers, devices and
 * readers in that order, and each step finds its parents in the map the step before filled.
 * addNodes puts one node per item into every tree, so all trees have the same shape. Only the
 * reader index, keyed by reader GIndex, and the computer list outlive the build. The routing calls
 * find a reader in that index, then walk from its node in the chosen tree up towards the root to
 * find the set that admits and colours the event.
 */
#include "settings/uRoutingState.h"

#include "platform/ErrorReporter.h"
#include "settings/uCompDeviceReaderEventParams.h"

const char* const TRoutingState::ComputersSql = "select ID, GIndex, Name, TCP_IP  from [Comps]";
const char* const TRoutingState::DevicesSql =
    "SELECT distinct [RSLines].[name], [RSLines].[id], [RSLines].[Gindex], [DevItems].[ComputerID] FROM [RSLines] "
    "INNER JOIN [DevItems] ON ([DevItems].[DeviceID] = [RSLines].[id] AND [DevItems].[ItemType] = 8)";
const char* const TRoutingState::ReadersSql =
    "SELECT distinct [DevItems].[name], [DevItems].[id], [DevItems].[Gindex], [DevItems].[DeviceID] "
    "FROM [DevItems] where [DevItems].[ItemType] = 8";

namespace {

const QString RootCaption = QStringLiteral("Настройки окна");

std::unique_ptr<TEquipmentTree> makeWindowTree(const QString& windowName) {
    auto tree = std::make_unique<TEquipmentTree>();
    auto data = std::make_unique<TItemParam>(&TWindowEventParams::Create, 0, TParamFrame::Window);
    static_cast<TWindowEventParams&>(*data->Params).WindowName = windowName;
    // Copies the applied set, with the name just set, into the edit copy, so the dialog starts
    // from the same values.
    data->CancelEdit();
    tree->AddRoot(RootCaption, std::move(data));
    return tree;
}

} // namespace

TRoutingState::TRoutingState() : m_globalParams(TEventParams::Create()) {
    // The protocol window's name goes in first, so card window i later lands at WindowNames[i + 1]
    // and matches Tree(nameIndex).
    WindowNames << QStringLiteral("Протокол");
    m_protocolTree = makeWindowTree(WindowNames.at(0));
    // Only the protocol root is set to csChecked here.
    m_protocolTree->SetState(m_protocolTree->RootNode(), csChecked);
    for (int i = 0; i < WindowCount; ++i) {
        WindowNames << QStringLiteral("Окно #%1").arg(i + 1);
        m_windowTrees[static_cast<size_t>(i)] = makeWindowTree(WindowNames.at(i + 1));
    }
}

TRoutingState::~TRoutingState() = default;

TWindowEventParams& TRoutingState::RootParams(TEquipmentTree* tree) {
    // Roots are made with a window parameter set and nothing replaces their applied set.
    return static_cast<TWindowEventParams&>(*tree->RootNode()->Data()->Params);
}

// ---- Building ----------------------------------------------------------------------------------------------------

void TRoutingState::addNodes(TItem& item, const TItem* parentItem, const QString& caption, int gIndex, int image,
                             TParamFrame frame) {
    // The lambda is called once per tree, so every node gets its own TItemParam; CancelEdit makes
    // its edit copy equal to the default applied set.
    auto makeData = [&] {
        auto data = std::make_unique<TItemParam>(&TCompDeviceReaderEventParams::Create, gIndex, frame);
        data->CancelEdit();
        return data;
    };
    for (int i = 0; i < WindowCount; ++i) {
        const size_t k = static_cast<size_t>(i);
        // The parent is the same item's node in the same tree, which keeps the trees shaped alike;
        // card-window nodes start csUnchecked, so decide rejects their events until a state is
        // loaded or set.
        item.WindowNodes[k] = m_windowTrees[k]->AddNode(parentItem ? parentItem->WindowNodes[k] : nullptr, caption,
                                                        image, csUnchecked, makeData());
    }
    // Protocol nodes start csCheckedCovered, which decide does not reject, so the protocol window
    // admits events from equipment no file has a state for.
    item.ProtocolNode = m_protocolTree->AddNode(parentItem ? parentItem->ProtocolNode : nullptr, caption, image,
                                                csCheckedCovered, makeData());
}

bool TRoutingState::buildComputers(IQuerySource& source, TKeyedList<TItem>& computerMap) {
    std::unique_ptr<IRowCursor> rows = source.OpenQuery(QString::fromLatin1(ComputersSql));
    if (!rows) {
        return false;
    }
    for (; !rows->Eof(); rows->Next()) {
        const IDataRow& row = rows->Row();
        const QString name = datarow::text(row, QStringLiteral("Name"));
        const QString address = datarow::text(row, QStringLiteral("TCP_IP"));
        const int gIndex = datarow::integer(row, QStringLiteral("GIndex"));
        const int id = datarow::integer(row, QStringLiteral("ID"));
        // push_back comes first, so size() - 1 is the new computer's index; it becomes CompIndex
        // of the computer and, through buildDevices and buildReaders, of every device and reader
        // under it.
        m_computers.push_back(TCompHelper{name, address});
        auto* item = new TItem(static_cast<int>(m_computers.size()) - 1);
        // Keyed by the database ID as decimal text, which is the key buildDevices looks up with
        // each device's ComputerID.
        computerMap.Add(QString::number(id), item);
        addNodes(*item, nullptr, name + QLatin1Char('[') + address + QLatin1Char(']'), gIndex, niComputer,
                 TParamFrame::Computer);
    }
    return true;
}

bool TRoutingState::buildDevices(IQuerySource& source, const TKeyedList<TItem>& computerMap,
                                 TKeyedList<TItem>& deviceMap) {
    std::unique_ptr<IRowCursor> rows = source.OpenQuery(QString::fromLatin1(DevicesSql));
    if (!rows) {
        return false;
    }
    for (; !rows->Eof(); rows->Next()) {
        const IDataRow& row = rows->Row();
        const QString name = datarow::text(row, QStringLiteral("Name"));
        const int gIndex = datarow::integer(row, QStringLiteral("Gindex"));
        const int id = datarow::integer(row, QStringLiteral("id"));
        const int computerId = datarow::integer(row, QStringLiteral("ComputerID"));
        const TItem* computer = computerMap.Find(QString::number(computerId));
        // A device whose computer is not in computerMap gets no node and no map entry, so its
        // readers are skipped as well.
        if (!computer) {
            continue;
        }
        // Devices and readers copy their computer's CompIndex and have no index of their own.
        auto* item = new TItem(computer->CompIndex);
        deviceMap.Add(QString::number(id), item);
        addNodes(*item, computer, name, gIndex, niDevice, TParamFrame::Device);
    }
    return true;
}

bool TRoutingState::buildReaders(IQuerySource& source, const TKeyedList<TItem>& deviceMap) {
    std::unique_ptr<IRowCursor> rows = source.OpenQuery(QString::fromLatin1(ReadersSql));
    if (!rows) {
        return false;
    }
    // Created only once the reader query has opened, so when any earlier step fails, routing finds
    // no index and admits nothing.
    m_readers = std::make_unique<TKeyedList<TItem>>();
    for (; !rows->Eof(); rows->Next()) {
        const IDataRow& row = rows->Row();
        const QString name = datarow::text(row, QStringLiteral("Name"));
        const int gIndex = datarow::integer(row, QStringLiteral("Gindex"));
        const int deviceId = datarow::integer(row, QStringLiteral("DeviceID"));
        const TItem* device = deviceMap.Find(QString::number(deviceId));
        if (!device) {
            continue;
        }
        auto* item = new TItem(device->CompIndex);
        // Keyed by GIndex rather than id, because that is what the routing calls look up through
        // Msg.ReaderIndex.
        m_readers->Add(QString::number(gIndex), item);
        addNodes(*item, device, name, gIndex, niReader, TParamFrame::Reader);
    }
    return true;
}

bool TRoutingState::BuildEquipmentTree(IQuerySource& source) {
    // Without a server connection no query runs and each tree keeps only its root.
    if (!ServerConnected) {
        return false;
    }
    // The ID maps serve this build only; m_readers and m_computers keep what later calls need.
    TKeyedList<TItem> computerMap;
    TKeyedList<TItem> deviceMap;
    try {
        // The && chain keeps the order the maps need and stops at the first failure; nodes added
        // before the failure stay.
        return buildComputers(source, computerMap) && buildDevices(source, computerMap, deviceMap) &&
               buildReaders(source, deviceMap);
    } catch (const EDataError& e) {
        // A row that cannot be read ends the build like a failed query; the operator is told why.
        ReportError(QString::fromStdString(e.what()));
        return false;
    }
}

// ---- Routing -----------------------------------------------------------------------------------------------------

// The reader's own node decides whether it is selected; the parameter set of the first node on the way up whose
// Derive is off (or, past the root, the global set) decides whether the kind is admitted and its colour.
bool TRoutingState::decide(const TItem& item, TTreeNode* node, TMessageKolvex& msg) {
    // A null node skips the state check and the walk, so the global set alone decides, and
    // ReaderName is left as it was.
    if (node) {
        msg.ReaderName = node->Text();
        // Only csUnchecked rejects; csChecked and the covered states pass on to the parameter
        // check. ReaderName is filled first, so it is set even for a rejected event.
        if (node->StateIndex() == csUnchecked) {
            return false;
        }
    }
    // An out-of-range CompIndex leaves ComputerName as it was.
    if (item.CompIndex >= 0 && item.CompIndex < static_cast<int>(m_computers.size())) {
        msg.ComputerName = m_computers[static_cast<size_t>(item.CompIndex)].Name;
    }
    // Example: reader and device have Derive on and the computer has it off, so the computer's set
    // decides. When every set on the way has Derive on, the loop runs past the root and the global
    // set decides.
    for (TTreeNode* n = node; n; n = n->Parent()) {
        const TItemParam* data = n->Data();
        if (!data || !data->Params) {
            continue;
        }
        // A set that is not a TCompDeviceReaderEventParams has no Derive, so it decides whenever
        // the walk reaches it.
        const auto* derived = dynamic_cast<const TCompDeviceReaderEventParams*>(data->Params.get());
        if (derived && derived->Derive) {
            continue;
        }
        const TEventParams& params = *data->Params;
        if (!params.AcceptsEvent(msg.Event)) {
            return false;
        }
        // Color is written only for an admitted event, and StopList is passed along to EventColor.
        msg.Color = params.EventColor(msg.Event, msg.StopList);
        return true;
    }
    return GlobalAcceptsEvent(msg);
}

bool TRoutingState::WindowAcceptsEvent(int Index, TMessageKolvex& Msg) {
    // Nothing is routed before the build has made the reader index, or for an index outside the
    // card windows.
    if (!m_readers || Index < 0 || Index >= WindowCount) {
        return false;
    }
    // A reader missing from the index is rejected here and never reaches the global set.
    const TItem* item = m_readers->Find(QString::number(Msg.ReaderIndex));
    if (!item) {
        return false;
    }
    return decide(*item, item->WindowNodes[static_cast<size_t>(Index)], Msg);
}

bool TRoutingState::ProtocolAcceptsEvent(TMessageKolvex& Msg) {
    if (!m_readers) {
        return false;
    }
    const TItem* item = m_readers->Find(QString::number(Msg.ReaderIndex));
    if (!item) {
        return false;
    }
    return decide(*item, item->ProtocolNode, Msg);
}

// Serves as decide's fallback and can also be called directly; like decide, it leaves Color
// untouched when it rejects.
bool TRoutingState::GlobalAcceptsEvent(TMessageKolvex& Msg) {
    if (!m_globalParams->AcceptsEvent(Msg.Event)) {
        return false;
    }
    Msg.Color = m_globalParams->EventColor(Msg.Event, Msg.StopList);
    return true;
}

void TRoutingState::GetWorkplaceAddresses(QStringList& List) {
    if (!m_readers) {
        return;
    }
    // Goes reader by reader, so a computer with several used readers is met several times; the
    // contains check appends it only once.
    for (int r = 0; r < m_readers->Count(); ++r) {
        const TItem* item = m_readers->Object(r);
        if (item->CompIndex < 0 || item->CompIndex >= static_cast<int>(m_computers.size())) {
            continue;
        }
        const QString& address = m_computers[static_cast<size_t>(item->CompIndex)].Address;
        auto use = [&](const TTreeNode* node) {
            // Any state other than csUnchecked counts as used, covered states included; addresses
            // already in List, whether from the caller or an earlier call, are not added again.
            if (node && node->StateIndex() != csUnchecked && !List.contains(address, Qt::CaseSensitive)) {
                List.append(address);
            }
        };
        for (const TTreeNode* node : item->WindowNodes) {
            use(node);
        }
        use(item->ProtocolNode);
    }
}
