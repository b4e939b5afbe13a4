/*
 * Maps the window trees onto the Windows section of the settings file and back. Each tree becomes
 * one element: window followed by its index for a card window, protocol for the protocol window.
 * Inside it, computer, device and reader elements are named by kind and GIndex and nest like the
 * tree's three levels. Loading walks the tree and looks up each node's element, so elements of
 * equipment that is no longer in the trees are ignored. Saving rewrites the whole section from the
 * applied sets.
 */
#include "settings/uSettings.h"

#include "settings/uCompDeviceReaderEventParams.h"
#include "settings/uSettingsXml.h"

using namespace settingsxml;

namespace {

QByteArray elementName(const char* kind, int number) {
    // Example: elementName("device", 7) gives device7.
    return QByteArray(kind) + QByteArray::number(number);
}

// 2 (selected by the operator) becomes 3 (covered) for the node's descendants; other states pass on unchanged.
int derivedState(const TTreeNode* node) {
    return node->StateIndex() == csChecked ? csCovered : node->StateIndex();
}

TCompDeviceReaderEventParams& nodeParams(const TTreeNode* node) {
    return static_cast<TCompDeviceReaderEventParams&>(*node->Data()->Params);
}

// Derive and the fourteen into the node's applied set, copied into its edit copy; then its check state.
void readNode(pugi::xml_node e, TEquipmentTree* tree, TTreeNode* node) {
    TCompDeviceReaderEventParams& params = nodeParams(node);
    // Derive and every parameter attribute are required; a missing one throws and ends the load,
    // and what was read until then stays.
    params.Derive = readBool(e, "Derive");
    readParams(e, params);
    // The edit copy is refreshed only after all values are in, so the dialog shows what the file
    // holds.
    node->Data()->CancelEdit();
    // State is set last. Children are read after their parent, so a child's own State is applied
    // after its parent's SetState.
    tree->SetState(node, readInt(e, "State"));
}

// A node the file does not list (equipment added after the file was written) takes its selection from its parent,
// and so do its descendants; its siblings keep what the file says for them.
void takeFromParent(TEquipmentTree* tree, TTreeNode* node, const TTreeNode* parent) {
    // Example: a csChecked parent gives the node csCovered, and since csCovered passes on
    // unchanged, the descendants get csCovered too; a csUnchecked parent gives csUnchecked
    // throughout.
    tree->SetState(node, derivedState(parent));
    tree->SetDescendantsState(node, derivedState(node));
}

void loadReaders(pugi::xml_node f, TEquipmentTree* tree, TTreeNode* device) {
    for (int r = 0; r < device->ChildCount(); ++r) {
        TTreeNode* reader = device->Child(r);
        // Readers are matched by GIndex only among the children of their own device's element.
        const pugi::xml_node g = f.child(elementName("reader", reader->Data()->GIndex).constData());
        if (g) {
            readNode(g, tree, reader);
        } else {
            takeFromParent(tree, reader, device);
        }
    }
}

void loadDevices(pugi::xml_node e, TEquipmentTree* tree, TTreeNode* computer) {
    for (int d = 0; d < computer->ChildCount(); ++d) {
        TTreeNode* device = computer->Child(d);
        const pugi::xml_node f = e.child(elementName("device", device->Data()->GIndex).constData());
        if (f) {
            readNode(f, tree, device);
            loadReaders(f, tree, device);
        } else {
            // Without its element the device's readers are not looked up at all;
            // SetDescendantsState has already given them their state.
            takeFromParent(tree, device, computer);
        }
    }
}

void loadWindow(pugi::xml_node w, TEquipmentTree* tree) {
    TTreeNode* root = tree->RootNode();
    // An absent WindowName keeps the name the root already has.
    readStringIf(w, "WindowName", TRoutingState::RootParams(tree).WindowName);
    // The root reads State, Derive and the parameters the same way as any other node.
    readNode(w, tree, root);
    for (int c = 0; c < root->ChildCount(); ++c) {
        TTreeNode* computer = root->Child(c);
        const pugi::xml_node e = w.child(elementName("computer", computer->Data()->GIndex).constData());
        if (e) {
            readNode(e, tree, computer);
            loadDevices(e, tree, computer);
        } else {
            takeFromParent(tree, computer, root);
        }
    }
}

void writeNode(pugi::xml_node e, const TTreeNode* node) {
    setInt(e, "State", node->StateIndex());
    const TCompDeviceReaderEventParams& params = nodeParams(node);
    writeParams(e, params);
    setBool(e, "Derive", params.Derive);
}

void writeSubtree(pugi::xml_node parent, const TTreeNode* node, int depth) {
    static const char* const kinds[] = {"computer", "device", "reader"};
    for (int i = 0; i < node->ChildCount(); ++i) {
        const TTreeNode* child = node->Child(i);
        // Example: a device with GIndex 7 under computer 3 is written as device7 inside computer3.
        pugi::xml_node e = parent.append_child(elementName(kinds[depth], child->Data()->GIndex).constData());
        writeNode(e, child);
        // Depth 2 is the reader level, so the recursion stops there and kinds is never read past
        // its end.
        if (depth < 2) {
            writeSubtree(e, child, depth + 1);
        }
    }
}

void writeWindow(pugi::xml_node w, TEquipmentTree* tree) {
    writeNode(w, tree->RootNode());
    setString(w, "WindowName", TRoutingState::RootParams(tree).WindowName);
    writeSubtree(w, tree->RootNode(), 0);
}

} // namespace

bool LoadWindowParameters(TRoutingState& state) {
    return loadSettingsFile([&state](pugi::xml_node root) {
        // A missing GlobalWindows element leaves the global set as it is.
        if (const pugi::xml_node global = root.child("GlobalWindows")) {
            readParams(global, state.GlobalParams());
        }
        const pugi::xml_node windows = root.child("Windows");
        if (!windows) {
            return;
        }
        for (int i = 0; i < WindowCount; ++i) {
            // A window without an element keeps its tree and its name unchanged.
            if (const pugi::xml_node w = windows.child(elementName("window", i).constData())) {
                loadWindow(w, state.WindowTree(i));
                // Card window i is shown under WindowNames[i + 1], taken from its root's
                // WindowName after the load.
                state.WindowNames[i + 1] = TRoutingState::RootParams(state.WindowTree(i)).WindowName;
            }
        }
        if (const pugi::xml_node p = windows.child("protocol")) {
            loadWindow(p, state.ProtocolTree());
            state.WindowNames[0] = TRoutingState::RootParams(state.ProtocolTree()).WindowName;
        }
    });
}

bool SaveWindowParameters(TRoutingState& state) {
    // The file exists whenever this runs (the settings were saved or read just before); a missing one is an error.
    return updateSettingsFile(nullptr, [&state](pugi::xml_node root) {
        // An existing GlobalWindows element is reused, and its attributes are overwritten one by
        // one.
        writeParams(childOrAppend(root, "GlobalWindows"), state.GlobalParams());
        pugi::xml_node windows = childOrAppend(root, "Windows");
        // Clearing first drops the elements of equipment or windows that are gone; every window is
        // then written from scratch.
        windows.remove_children();
        for (int i = 0; i < WindowCount; ++i) {
            writeWindow(windows.append_child(elementName("window", i).constData()), state.WindowTree(i));
            // The callback runs inside the write step, before the file is saved, so it has already
            // fired if the save then fails.
            if (state.OnWindowNameChanged) {
                state.OnWindowNameChanged(i + 1, TRoutingState::RootParams(state.WindowTree(i)).WindowName);
            }
        }
        writeWindow(windows.append_child("protocol"), state.ProtocolTree());
        if (state.OnWindowNameChanged) {
            state.OnWindowNameChanged(0, TRoutingState::RootParams(state.ProtocolTree()).WindowName);
        }
    });
}
