/*
 * Turns a filter text into a tree of TFilterNode and evaluates that tree against the dataset's
 * current record. SetFilter drops the old tree and calls Parser, which scans the text one
 * character at a time and cuts it into words, operators, quoted literals and bracketed groups.
 * Each finished node goes to BuildThree, which hangs it into the tree by operator precedence, and
 * MakeNode decides what a bare word stands for. Evalute walks the finished tree through
 * EvaluteKnot and reads field values through fieldValue's per-node cache. Parser and its recursion
 * into groups share m_depth, which SetFilter resets before each parse.
 */
#include "dbclient/UOFilterParser.h"

#include <cmath>
#include <vector>

#include "dbclient/UODataSet.h"

namespace {

// Bounds that keep the recursive parse and evaluation of a hostile text within the stack.
constexpr int kMaxGroupNesting = 64;
constexpr int kMaxTreeDepth = 512;

// True for the six comparisons and for AND and OR, the kinds that take both Left and Right;
// BuildThree uses it to decide whether an operand or an operator may stand at a given point.
bool isBinary(TFilterNodeKind kind) {
    switch (kind) {
    case TFilterNodeKind::Less:
    case TFilterNodeKind::LessEqual:
    case TFilterNodeKind::Equal:
    case TFilterNodeKind::GreaterEqual:
    case TFilterNodeKind::NotEqual:
    case TFilterNodeKind::Greater:
    case TFilterNodeKind::And:
    case TFilterNodeKind::Or:
        return true;
    default:
        return false;
    }
}

// A higher number binds tighter: comparisons 6, NOT 5, AND 4, OR 3, so "A = 1 OR B = 2 AND C = 3"
// groups as "(A = 1) OR ((B = 2) AND (C = 3))". Operands return 0.
int precedence(TFilterNodeKind kind) {
    switch (kind) {
    case TFilterNodeKind::Not:
        return 5;
    case TFilterNodeKind::And:
        return 4;
    case TFilterNodeKind::Or:
        return 3;
    default:
        return isBinary(kind) ? 6 : 0;
    }
}

// Every byte up to and including the space counts as blank, control characters too; the unsigned
// cast keeps bytes above 127 from turning negative and being taken for blanks.
bool isBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// The message is the prefix, the converted text, the 1-based position and a closing " )", which is
// why each text passed in ends with an open parenthesis and a space.
[[noreturn]] void parseError(const char* where, const char* what, int position) {
    throw EDatabaseError(std::string(where) + W1251(what) + std::to_string(position) + " )");
}

// Measures depth with an explicit stack instead of recursion and counts the root as 1, so "A = 1"
// gives 2. SetFilter uses it to reject trees too deep for EvaluteKnot, which does recurse.
int treeDepth(const TFilterNode* root) {
    int deepest = 0;
    std::vector<std::pair<const TFilterNode*, int>> stack;
    if (root)
        stack.emplace_back(root, 1);
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (node->Left)
            stack.emplace_back(node->Left, depth + 1);
        if (node->Right)
            stack.emplace_back(node->Right, depth + 1);
    }
    return deepest;
}

// Null or empty is read as false instead of being converted.
bool toBoolean(const TVariant& v) {
    return v.IsEmptyOrNull() ? false : v.AsBoolean();
}

// Operator spellings for Dump; kinds that are not binary operators fall to "?".
const char* operatorText(TFilterNodeKind kind) {
    switch (kind) {
    case TFilterNodeKind::Less:
        return "<";
    case TFilterNodeKind::LessEqual:
        return "<=";
    case TFilterNodeKind::Equal:
        return "=";
    case TFilterNodeKind::GreaterEqual:
        return ">=";
    case TFilterNodeKind::NotEqual:
        return "<>";
    case TFilterNodeKind::Greater:
        return ">";
    case TFilterNodeKind::And:
        return "AND";
    case TFilterNodeKind::Or:
        return "OR";
    default:
        return "?";
    }
}

} // namespace

// Settings are taken from the current locale here and again on every SetFilter, so a parse uses
// the settings in force when it runs.
TOFilterParser::TOFilterParser(TDataSet* dataSet) : Settings(*CurrentLocaleSettings()), m_dataSet(dataSet) {}

// The parser owns its tree; FreeTree accepts nullptr, so a parser that never parsed is destroyed
// without trouble.
TOFilterParser::~TOFilterParser() {
    FreeTree(m_root);
}

void TOFilterParser::SetFilter(const std::string& text) {
    if (!m_dataSet)
        throw EDatabaseError("TFilterParser.SetFilter: DataSet is not assigned");
    // The old tree is released first, so a failed parse leaves no tree at all rather than the
    // previous one.
    FreeTree(m_root);
    m_root = nullptr;
    Settings = *CurrentLocaleSettings();
    size_t first = 0;
    while (first < text.size() && isBlank(text[first]))
        ++first;
    // A blank text keeps its text but gets no tree; Evalute then leaves the caller's value alone.
    if (first == text.size()) {
        m_text = text;
    } else {
        try {
            // m_depth counts group nesting across the recursive Parser calls; it is reset here so
            // each parse counts nesting from the top.
            m_depth = 0;
            m_root = Parser(text, 0);
            // A chain such as "A=1 AND B=1 AND ..." never nests brackets, yet it adds one level
            // per operator; trees deeper than kMaxTreeDepth are dropped as if the parse had
            // failed.
            if (m_root && treeDepth(m_root) > kMaxTreeDepth) {
                FreeTree(m_root);
                m_root = nullptr;
            }
        } catch (const std::exception&) {
            // Every parse error ends here: the failure is silent and leaves no tree.
            m_root = nullptr;
        }
        // Text() keeps only a text that produced a tree.
        m_text = m_root ? text : std::string();
    }
    // Records already shown were accepted under the old tree, so an open, filtered dataset is
    // refreshed to apply the new one.
    if (m_dataSet->Filtered() && m_dataSet->Active())
        m_dataSet->Refresh();
}

// Without a tree the value is untouched, so a caller that starts from an empty value can tell that
// nothing was evaluated.
void TOFilterParser::Evalute(TVariant& value) {
    if (m_root)
        value = EvaluteKnot(m_root);
}

// position is the 1-based place of the current character in the whole filter text: start plus the
// local index plus one. A group's inner text is parsed with start set to the position of its '(',
// which is exactly the offset of the inner text's first character, so error positions stay global.
TFilterNode* TOFilterParser::Parser(const std::string& text, int start) {
    BuildState state;
    std::string word;
    int position = start;
    bool stopped = false;
    // flush turns the word collected so far into a node. It runs before every operator, quote,
    // bracket and blank, and once at the end, so adjacent tokens such as "A<1" are split without
    // needing blanks.
    auto flush = [&] {
        if (word.empty())
            return;
        TFilterNode* node = MakeNode(word);
        word.clear();
        BuildThree(state, node, position);
    };
    try {
        size_t i = 0;
        while (i < text.size() && !stopped) {
            const char c = text[i];
            position = start + static_cast<int>(i) + 1;
            if (isBlank(c)) {
                flush();
                ++i;
            } else if (c == '<' || c == '>' || c == '=') {
                flush();
                // '<' or '>' as the last character is an immediate error. A trailing '=' is
                // accepted here and leaves its operator waiting, which makes Parser return nullptr
                // at the end.
                if (c != '=' && i + 1 >= text.size())
                    parseError("TFilterParser.Parser: ", "Нет второго операнда (позиция ", position);
                // One character of lookahead decides the two-character operators "<=", "<>" and
                // ">="; the extra ++i skips their second character. A '>' followed by anything
                // other than '=' is Greater.
                const char next = i + 1 < text.size() ? text[i + 1] : '\0';
                auto* node = new TFilterNode;
                ++i;
                if (c == '=') {
                    node->Kind = TFilterNodeKind::Equal;
                } else if (c == '<' && next == '=') {
                    node->Kind = TFilterNodeKind::LessEqual, ++i;
                } else if (c == '<' && next == '>') {
                    node->Kind = TFilterNodeKind::NotEqual, ++i;
                } else if (c == '<') {
                    node->Kind = TFilterNodeKind::Less;
                } else if (next == '=') {
                    node->Kind = TFilterNodeKind::GreaterEqual, ++i;
                } else {
                    node->Kind = TFilterNodeKind::Greater;
                }
                BuildThree(state, node, position);
            } else if (c == '\'' || c == '"') {
                flush();
                // The literal runs to the next occurrence of the same quote character. There is no
                // escape, so a literal cannot hold its own quote, although 'a"b' can hold a double
                // quote.
                const size_t end = text.find(c, i + 1);
                if (end == std::string::npos)
                    parseError("TFilterParser.Parser: ", "Не найдена закрывающая кавычка (позиция ", position);
                auto* node = new TFilterNode;
                node->Kind = TFilterNodeKind::Literal;
                node->Text = text.substr(i + 1, end - i - 1);
                BuildThree(state, node, position);
                i = end + 1;
            } else if (c == '(') {
                flush();
                // Finds the matching ')' by counting levels, not counting brackets inside double
                // quotes; for "(A=(1))" the scan ends on the last character with the level back at
                // 0.
                size_t j = i + 1;
                int level = 1;
                bool quoted = false;
                for (; j < text.size(); ++j) {
                    const char ch = text[j];
                    if (ch == '"')
                        quoted = !quoted;
                    else if (!quoted && ch == '(')
                        ++level;
                    else if (!quoted && ch == ')' && --level == 0)
                        break;
                }
                if (level != 0)
                    parseError("TFilterParser.Parser: ", "Не найдена закрывающая скобка (позиция ", position);
                // kMaxGroupNesting bounds the recursion of Parser itself; m_depth is decremented
                // on every way out of the inner call, errors included.
                if (m_depth >= kMaxGroupNesting)
                    parseError("TFilterParser.Parser: ", "Слишком глубокая вложенность скобок (позиция ", position);
                ++m_depth;
                TFilterNode* inner = nullptr;
                try {
                    inner = Parser(text.substr(i + 1, j - i - 1), position);
                } catch (...) {
                    --m_depth;
                    throw;
                }
                --m_depth;
                // An empty or incomplete group yields nullptr. The scan then stops, and if an
                // operator is still waiting for an operand the whole parse returns nullptr.
                if (!inner) {
                    stopped = true;
                    break;
                }
                auto* node = new TFilterNode;
                node->Kind = TFilterNodeKind::Group;
                node->Left = inner;
                BuildThree(state, node, position);
                i = j + 1;
            } else {
                word += c;
                ++i;
            }
        }
        if (!stopped) {
            // The final word is reported at the position of the last character.
            position = start + static_cast<int>(text.size());
            flush();
        }
    } catch (...) {
        // Nodes already attached are freed before the error goes on; a node not yet attached is
        // freed by BuildThree itself before it raises.
        FreeTree(state.root);
        throw;
    }
    // An operator still waiting for its operand, as in "A =" or "NOT", makes the whole text
    // invalid without raising.
    if (state.waiting) {
        FreeTree(state.root);
        return nullptr;
    }
    return state.root;
}

// Keywords are matched first and without regard to case. The word is then tried as a number, a
// date and a boolean under Settings, and anything else becomes a field name. Integral numbers from
// 0 to 65535 become a Word value, other integral ones inside the int range an int, and everything
// else a double: "42" gives a Word, "-1" and "70000" give an int.
TFilterNode* TOFilterParser::MakeNode(const std::string& word) {
    auto* node = new TFilterNode;
    if (SameText1251(word, "NOT")) {
        node->Kind = TFilterNodeKind::Not;
        return node;
    }
    if (SameText1251(word, "AND")) {
        node->Kind = TFilterNodeKind::And;
        return node;
    }
    if (SameText1251(word, "OR")) {
        node->Kind = TFilterNodeKind::Or;
        return node;
    }
    double number = 0;
    TDateTime date = 0;
    bool boolean = false;
    if (TextToNumber(word, &number, Settings)) {
        node->Kind = TFilterNodeKind::Constant;
        if (number == std::trunc(number) && number >= -2147483647.0 && number <= 2147483647.0) {
            if (number >= 0 && number <= 65535)
                node->Value = TVariant::FromWord(static_cast<uint16_t>(number));
            else
                node->Value = TVariant(static_cast<int>(number));
        } else {
            node->Value = TVariant(number);
        }
    } else if (TextToDateTime(word, &date, Settings)) {
        node->Kind = TFilterNodeKind::Constant;
        node->Value = TVariant::FromDate(date);
    } else if (TextToBoolean(word, &boolean)) {
        node->Kind = TFilterNodeKind::Constant;
        node->Value = TVariant(boolean);
    } else {
        node->Kind = TFilterNodeKind::Name;
        node->Text = word;
    }
    return node;
}

// state.waiting is the node whose operand comes next: a binary operator's Right or a NOT's Left.
// While a node is waiting, only an operand or another NOT may follow. Once the root is complete,
// only a binary operator may follow, and before any root exists, only an operand or NOT. A
// rejected node is freed before raising, because it is not yet in the tree.
void TOFilterParser::BuildThree(BuildState& state, TFilterNode* node, int position) {
    const char* where = "TFilterParser.Parser.BuildThree: ";
    if (state.waiting) {
        if (isBinary(node->Kind)) {
            FreeTree(node);
            parseError(where, "Две бинарные операции подряд (позиция ", position);
        }
        if (state.waiting->Kind == TFilterNodeKind::Not)
            state.waiting->Left = node;
        else
            state.waiting->Right = node;
        // A NOT used as an operand keeps the tree waiting for its own operand, so "A = NOT NOT B"
        // nests both.
        state.waiting = node->Kind == TFilterNodeKind::Not ? node : nullptr;
    } else if (state.root) {
        if (!isBinary(node->Kind)) {
            FreeTree(node);
            parseError(where, "Здесь допустима только бинарная операция (позиция ", position);
        }
        // The new operator settles under the deepest operator of the right-hand chain that binds less tightly;
        // equal precedence therefore groups from the left. A NOT's operand continues the chain.
        TFilterNode* target = nullptr;
        // Walks down the right edge through binary operators and NOTs. For "NOT A = 1" the walk
        // passes NOT (5 < 6) and stops at A, so '=' takes A as its Left and becomes NOT's operand,
        // which gives NOT (A = 1).
        for (TFilterNode* cur = state.root; cur && (isBinary(cur->Kind) || cur->Kind == TFilterNodeKind::Not);
             cur = cur->Kind == TFilterNodeKind::Not ? cur->Left : cur->Right) {
            if (precedence(cur->Kind) < precedence(node->Kind))
                target = cur;
        }
        if (target) {
            TFilterNode*& slot = target->Kind == TFilterNodeKind::Not ? target->Left : target->Right;
            node->Left = slot;
            slot = node;
        } else {
            // No operator on the edge binds less tightly, so the new one takes the whole tree as
            // its Left and becomes the root.
            node->Left = state.root;
            state.root = node;
        }
        // The new operator always waits for its Right operand.
        state.waiting = node;
    } else {
        if (isBinary(node->Kind)) {
            FreeTree(node);
            parseError(where, "Здесь допустима только унарная операция (позиция ", position);
        }
        // The first node of the text becomes the root; only a NOT waits for more.
        state.root = node;
        if (node->Kind == TFilterNodeKind::Not)
            state.waiting = node;
    }
}

void TOFilterParser::FreeTree(TFilterNode* node) {
    // Iterative, so that a deep tree cannot exhaust the stack.
    std::vector<TFilterNode*> stack;
    if (node)
        stack.push_back(node);
    while (!stack.empty()) {
        TFilterNode* n = stack.back();
        stack.pop_back();
        // Each node's kind is checked to lie within the enum before the node is deleted.
        if (static_cast<int>(n->Kind) < 0 || n->Kind > TFilterNodeKind::Group)
            throw EDatabaseError(W1251("TFilterParser.FreeTree неверный тип узла"));
        if (n->Left)
            stack.push_back(n->Left);
        if (n->Right)
            stack.push_back(n->Right);
        delete n;
    }
}

// NULL as a bare word stands for the null value, not a field. The field pointer is looked up again
// whenever the dataset reports a field generation other than the one stored with it. An empty
// string read from a field counts as null, the same as an empty quoted literal.
TVariant TOFilterParser::fieldValue(TFilterNode* node) {
    if (SameText1251(node->Text, "NULL"))
        return TVariant::Null();
    if (!node->CachedField || node->CachedGeneration != m_dataSet->FieldsGeneration()) {
        node->CachedField = m_dataSet->FieldByName(node->Text);
        node->CachedGeneration = m_dataSet->FieldsGeneration();
    }
    TVariant value = node->CachedField->Value();
    if (value.IsString() && value.AsString().empty())
        return TVariant::Null();
    return value;
}

// A missing operand raises. Comparisons evaluate both sides and map VarCompare's result; NotEqual
// is true only for Less or Greater, not simply whenever Equal is false.
TVariant TOFilterParser::EvaluteKnot(TFilterNode* node) {
    if (!node)
        throw EDatabaseError(W1251("TFilterParser.Evalute.EvaluteKnot такого не может быть!"));
    switch (node->Kind) {
    case TFilterNodeKind::Less:
    case TFilterNodeKind::LessEqual:
    case TFilterNodeKind::Equal:
    case TFilterNodeKind::GreaterEqual:
    case TFilterNodeKind::NotEqual:
    case TFilterNodeKind::Greater: {
        const TVariant left = EvaluteKnot(node->Left);
        const TVariant right = EvaluteKnot(node->Right);
        const TVarCompare c = VarCompare(left, right);
        switch (node->Kind) {
        case TFilterNodeKind::Less:
            return TVariant(c == TVarCompare::Less);
        case TFilterNodeKind::LessEqual:
            return TVariant(c == TVarCompare::Less || c == TVarCompare::Equal);
        case TFilterNodeKind::Equal:
            return TVariant(c == TVarCompare::Equal);
        case TFilterNodeKind::GreaterEqual:
            return TVariant(c == TVarCompare::Greater || c == TVarCompare::Equal);
        case TFilterNodeKind::NotEqual:
            return TVariant(c == TVarCompare::Less || c == TVarCompare::Greater);
        default:
            return TVariant(c == TVarCompare::Greater);
        }
    }
    // NOT of null stays null. On a non-boolean ordinal value it is a bitwise complement, not a
    // logical one: NOT 0 gives -1 and NOT 1 gives -2.
    case TFilterNodeKind::Not: {
        const TVariant v = EvaluteKnot(node->Left);
        if (v.IsEmptyOrNull())
            return TVariant::Null();
        if (v.Type() != TVarType::Boolean && v.IsOrdinal())
            return TVariant(static_cast<int64_t>(~v.AsInt64()));
        return TVariant(!v.AsBoolean());
    }
    case TFilterNodeKind::And:
    case TFilterNodeKind::Or: {
        const TVariant left = EvaluteKnot(node->Left);
        const TVariant right = EvaluteKnot(node->Right);
        const bool isAnd = node->Kind == TFilterNodeKind::And;
        // Two non-boolean ordinal values are combined bitwise and the result is tested for
        // non-zero: 6 AND 2 is true but 6 AND 1 is false. Otherwise each side goes through
        // toBoolean, with null read as false.
        if (left.IsOrdinal() && right.IsOrdinal() && left.Type() != TVarType::Boolean &&
            right.Type() != TVarType::Boolean) {
            const int64_t a = left.AsInt64();
            const int64_t b = right.AsInt64();
            return TVariant(isAnd ? (a & b) != 0 : (a | b) != 0);
        }
        return TVariant(isAnd ? toBoolean(left) && toBoolean(right) : toBoolean(left) || toBoolean(right));
    }
    case TFilterNodeKind::Constant:
        return node->Value;
    case TFilterNodeKind::Name:
        return fieldValue(node);
    case TFilterNodeKind::Literal:
        // An empty literal '' evaluates as null, matching fieldValue's treatment of an empty
        // string field.
        return node->Text.empty() ? TVariant::Null() : TVariant(node->Text);
    case TFilterNodeKind::Group:
        return EvaluteKnot(node->Left);
    }
    throw EDatabaseError(W1251("TFilterParser.Evalute.EvaluteKnot такого не может быть!"));
}

// Constants print with a '#' prefix and groups in square brackets, so the structure BuildThree
// chose is visible: the group "(A = 1)" prints as "[(A = #1)]".
std::string TOFilterParser::Dump(const TFilterNode* node) {
    if (!node)
        return "nil";
    switch (node->Kind) {
    case TFilterNodeKind::Not:
        return "NOT (" + Dump(node->Left) + ")";
    case TFilterNodeKind::Group:
        return "[" + Dump(node->Left) + "]";
    case TFilterNodeKind::Constant:
        return "#" + node->Value.AsString();
    case TFilterNodeKind::Name:
        return node->Text;
    case TFilterNodeKind::Literal:
        return "'" + node->Text + "'";
    default:
        return "(" + Dump(node->Left) + " " + operatorText(node->Kind) + " " + Dump(node->Right) + ")";
    }
}
