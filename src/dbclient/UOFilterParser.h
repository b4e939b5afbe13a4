#pragma once

// The filter expressions of the in-memory table: a text of comparisons between field names, constants and quoted
// literals, joined by NOT, AND and OR, parsed once into a tree and evaluated on each record the table considers.
//
// Thread: the parser belongs to its dataset's thread.
// Errors: parse errors are raised inside Parser/BuildThree and caught by SetFilter (the text then has no tree);
// evaluation errors (missing field, values that cannot be compared) propagate to the caller of Evalute.

#include <cstdint>
#include <string>

#include "dbclient/UOType.h"
#include "dbclient/UTextConversion.h"

class TDataSet;
class TField;

enum class TFilterNodeKind {
    Less,
    LessEqual,
    Equal,
    GreaterEqual,
    NotEqual,
    Greater,
    Not,
    And,
    Or,
    Constant,
    Name,
    Literal,
    Group,
};

struct TFilterNode {
    TFilterNodeKind Kind = TFilterNodeKind::Name;
    // Binary operators: Left and Right. NOT and Group: Left only.
    TFilterNode* Left = nullptr;
    TFilterNode* Right = nullptr;
    TVariant Value;   // constants
    std::string Text; // names and literals
    // A name's field, cached while the dataset's fields stay the same.
    TField* CachedField = nullptr;
    uint64_t CachedGeneration = 0;
};

class TOFilterParser {
public:
    // dataSet may be nullptr only to parse without evaluating (SetFilter then raises).
    explicit TOFilterParser(TDataSet* dataSet);
    ~TOFilterParser();
    TOFilterParser(const TOFilterParser&) = delete;
    TOFilterParser& operator=(const TOFilterParser&) = delete;

    // Parses text into the tree, replacing the old one. A text that does not parse leaves no tree and an empty
    // Text(); the failure is not reported. Refreshes the dataset when it is filtered and open.
    void SetFilter(const std::string& text);
    // Evaluates the tree on the dataset's current record; without a tree value is left unchanged.
    void Evalute(TVariant& value);

    // The text last parsed successfully.
    const std::string& Text() const { return m_text; }
    const TFilterNode* Root() const { return m_root; }
    // The regional settings the recognisers use: SetFilter takes the process-wide ones in force; direct calls of
    // Parser and MakeNode use whatever was set here.
    TOLocaleSettings Settings;

    // Parses text whose first character is at position start of the whole filter text. Returns the tree, or nullptr
    // when an operator is left without its operand. Raises EDatabaseError with the parse error texts.
    TFilterNode* Parser(const std::string& text, int start);
    TFilterNode* MakeNode(const std::string& word);
    TVariant EvaluteKnot(TFilterNode* node);
    // Frees a tree (nullptr is fine).
    static void FreeTree(TFilterNode* node);
    // A fully parenthesised rendering of a tree, for diagnostics: "(A = 1) OR ((B = 2) AND (C = 3))".
    static std::string Dump(const TFilterNode* node);

private:
    struct BuildState {
        TFilterNode* root = nullptr;
        TFilterNode* waiting = nullptr;
    };
    void BuildThree(BuildState& state, TFilterNode* node, int position);
    TVariant fieldValue(TFilterNode* node);

    TDataSet* m_dataSet;
    std::string m_text;
    TFilterNode* m_root = nullptr;
    int m_depth = 0;
};
