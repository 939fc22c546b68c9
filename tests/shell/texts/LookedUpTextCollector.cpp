/*
 * Scans the C++ sources under a root and traces the argument of each recognised lookup call back
 * to the string literals it can stand for. The constructor does the whole job: it tokenises the
 * files, records scopes and name bindings, widens the set of lookup functions until it stops
 * growing, then collects texts and untraced calls. Tracing works on token ranges, not on a
 * compiled program: resolve walks an expression and recurses through names, returned values, table
 * elements and struct fields. Files, functions and bindings refer to one another by list index, so
 * the scope and binding passes must finish before anything is resolved.
 */
#include "LookedUpTextCollector.h"

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace {

// Calls whose value is their first argument, as far as the source text goes.
const QSet<QString> kPassThrough = {QStringLiteral("QStringLiteral"), QStringLiteral("QString"),
    QStringLiteral("fromUtf8"), QStringLiteral("fromLatin1"), QStringLiteral("fromLocal8Bit"),
    QStringLiteral("fromStdString"), QStringLiteral("QLatin1String"), QStringLiteral("QLatin1StringView"),
    QStringLiteral("QStringView"), QStringLiteral("move")};

// Words before a name and "(" that make it a call rather than a declaration.
const QSet<QString> kExpressionWords = {QStringLiteral("return"), QStringLiteral("throw"), QStringLiteral("co_return"),
    QStringLiteral("co_await"), QStringLiteral("co_yield"), QStringLiteral("case"), QStringLiteral("else"),
    QStringLiteral("do"), QStringLiteral("new"), QStringLiteral("delete"), QStringLiteral("emit"),
    QStringLiteral("Q_EMIT"), QStringLiteral("not"), QStringLiteral("and"), QStringLiteral("or"),
    QStringLiteral("sizeof")};

// Words before "(" … ")" "{" that open a block, not a function.
const QSet<QString> kControlWords = {QStringLiteral("if"), QStringLiteral("for"), QStringLiteral("while"),
    QStringLiteral("switch"), QStringLiteral("catch"), QStringLiteral("constexpr"), QStringLiteral("return"),
    QStringLiteral("sizeof"), QStringLiteral("decltype"), QStringLiteral("alignof"), QStringLiteral("noexcept")};

// Tokens that may stand between a parameter list and the body's "{"; findScopes steps back over
// them to reach the ")".
const QSet<QString> kFunctionSuffixWords = {QStringLiteral("const"), QStringLiteral("noexcept"),
    QStringLiteral("override"), QStringLiteral("final"), QStringLiteral("mutable"), QStringLiteral("volatile"),
    QStringLiteral("&"), QStringLiteral("&&")};

// A member statement starting with one of these gives no field name. Counting a static member, for
// instance, would shift the positions that field() uses to read a table row.
const QSet<QString> kNotMemberWords = {QStringLiteral("public"), QStringLiteral("private"), QStringLiteral("protected"),
    QStringLiteral("using"), QStringLiteral("static"), QStringLiteral("friend"), QStringLiteral("typedef"),
    QStringLiteral("enum"), QStringLiteral("struct"), QStringLiteral("class"), QStringLiteral("union"),
    QStringLiteral("template"), QStringLiteral("Q_OBJECT"), QStringLiteral("Q_GADGET"), QStringLiteral("signals"),
    QStringLiteral("slots")};

// Beyond this depth resolve returns an empty value. The helpers pass on a higher depth with each
// call, so long chains of names end here.
constexpr int kMaximumDepth = 24;

bool isConstantName(const QString& name)
{
    // "kTitle" passes, "k" and "key" do not. resolveName follows an unqualified name into other
    // files only if it passes.
    return name.size() > 1 && name.at(0) == u'k' && name.at(1).isUpper();
}

bool isOpening(const SourceTokens& tokens, int index)
{
    return tokens.is(index, "(") || tokens.is(index, "[") || tokens.is(index, "{");
}

bool isClosing(const SourceTokens& tokens, int index)
{
    return tokens.is(index, ")") || tokens.is(index, "]") || tokens.is(index, "}");
}

// Where the expression starting at `from` ends: the first ";" or "," or closing bracket at its level.
int expressionEnd(const SourceTokens& tokens, int from)
{
    // Starting at f in "f(a, b), c" this returns the second comma, because the bracketed group is
    // jumped over as a whole.
    int at = from;
    while (at < tokens.size()) {
        if (isOpening(tokens, at)) {
            // An unmatched bracket has no partner to jump to, so the expression runs to the end of
            // the file.
            if (tokens.partner(at) < 0)
                return tokens.size();
            at = tokens.partner(at) + 1;
        } else if (tokens.is(at, ";") || tokens.is(at, ",") || isClosing(tokens, at)) {
            return at;
        } else {
            ++at;
        }
    }
    return at;
}

// The first token in [begin, end) at the outer level that is `value`, or -1.
int find(const SourceTokens& tokens, int begin, int end, const char* value)
{
    // The comparison comes before the jump, so searching for "(" finds the bracket itself, though
    // nothing inside it.
    for (int at = begin; at < end; ++at) {
        if (tokens.is(at, value))
            return at;
        // Only a partner further on is followed, so an unmatched bracket is passed as a plain
        // token and the loop keeps moving forward.
        if (isOpening(tokens, at) && tokens.partner(at) > at)
            at = tokens.partner(at);
    }
    return -1;
}

}  // namespace

LookedUpTextCollector::LookedUpTextCollector(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = QDir(root).relativeFilePath(it.next());
        // The test is made on the path relative to the root, so folders above the root cannot
        // exclude a file.
        if (!path.contains(QStringLiteral("shell/texts/")))
            paths.append(path);
    }
    // QDirIterator promises no order. Sorting keeps file indices, and with them the order of the
    // results, the same from run to run.
    std::sort(paths.begin(), paths.end());
    for (const QString& path : paths)
        readFile(root, path);
    // findBindings reads the scope tables that findScopes fills, so the order within the loop
    // matters. Names are followed across files, so this loop must end before the first resolve.
    for (int file = 0; file < int(m_files.size()); ++file) {
        findScopes(file);
        findBindings(file);
    }

    // The starting entry: an unqualified localizedText, in any file (-1), whose argument 0 is the
    // text.
    m_lookups.append({QStringLiteral("localizedText"), QString(), -1, false, 0});
    QSet<QString> textLookups;
    for (const File& file : m_files) {
        // A name declared right after the type TextLookup, as in "TextLookup text", is called like
        // a function, so it is treated as a lookup as well.
        for (int at = 0; at < file.tokens.size(); ++at) {
            if (file.tokens.is(at, "TextLookup") && file.tokens.isIdentifier(at + 1))
                textLookups.insert(file.tokens.at(at + 1).value);
        }
    }
    for (const QString& name : std::as_const(textLookups))
        m_lookups.append({name, QString(), -1, true, 0});

    // A function that hands one of its parameters to a lookup is a lookup of that argument.
    for (bool grew = true; grew;) {
        // With "QString label(const char* s) { return localizedText(s); }" the argument resolves
        // to parameter 0 of label, so label becomes a lookup and the next round examines its
        // callers. The loop ends because a known entry is not added again and the scanned
        // functions have finitely many parameters.
        grew = false;
        forEachLookup([&](int, int, const Value& value) {
            for (const auto& [function, parameter] : value.parameters) {
                const Function& wrapper = m_functions.at(function);
                // A lambda not assigned to a name cannot be found by a call's name.
                if (wrapper.name.isEmpty())
                    continue;
                // Lambdas and functions in an unnamed namespace are bound to their own file;
                // others match from any file (-1).
                const Lookup added {wrapper.name, wrapper.lambda ? QString() : wrapper.qualifier,
                    wrapper.lambda || wrapper.fileLocal ? wrapper.file : -1, false, parameter};
                const bool known = std::any_of(m_lookups.begin(), m_lookups.end(), [&](const Lookup& l) {
                    return l.name == added.name && l.qualifier == added.qualifier && l.file == added.file
                        && l.argument == added.argument;
                });
                if (!known) {
                    m_lookups.append(added);
                    grew = true;
                }
            }
        });
    }

    // Runs after the set of lookups is complete, so calls to wrappers are reported with the texts
    // given to them.
    forEachLookup([&](int file, int at, const Value& value) {
        // An argument that comes from a parameter counts as traced: its texts are collected where
        // the wrapper is called.
        bool traced = !value.parameters.isEmpty();
        for (const Alternative& alternative : value.alternatives) {
            // A brace list that was never opened by a subscript, a loop or a field is no text and
            // does not count as traced.
            if (alternative.braced)
                continue;
            // Set before the test for emptiness, so an empty literal is traced but adds nothing to
            // the texts.
            traced = true;
            if (!alternative.text.isEmpty())
                m_texts.append({alternative.text, place(alternative.file, alternative.begin), place(file, at)});
        }
        if (!traced)
            m_untraced.append(place(file, at));
    });
}

// Visits calls in file and token order. A call with fewer arguments than the lookup's position is
// passed over.
void LookedUpTextCollector::forEachLookup(const std::function<void(int file, int at, const Value& value)>& visit)
{
    for (int file = 0; file < int(m_files.size()); ++file) {
        const SourceTokens& tokens = m_files.at(file).tokens;
        for (int at = 0; at + 1 < tokens.size(); ++at) {
            const int lookup = lookupCalled(file, at);
            if (lookup < 0)
                continue;
            const auto given = arguments(tokens, at + 1);
            // Read by value: the constructor's visitor may append to m_lookups, so no reference
            // into that list is kept across the visit.
            const int argument = m_lookups.at(lookup).argument;
            if (argument < int(given.size()))
                visit(file, at, resolve(file, given.at(argument).first, given.at(argument).second, 0));
        }
    }
}

void LookedUpTextCollector::readFile(const QString& root, const QString& path)
{
    // A file that cannot be opened is skipped and gets no index.
    QFile file(QDir(root).filePath(path));
    if (!file.open(QIODevice::ReadOnly))
        return;
    m_files.append(File {path, SourceTokens(file.readAll()), {}, {}, {}, {}, false});
}

// Fills one entry per token for the enclosing function, the scope name and whether it lies in an
// unnamed namespace. Each matched "{" is classified by looking back at the tokens before it:
// namespace, class, function or lambda, or a plain block that inherits its surroundings.
void LookedUpTextCollector::findScopes(int fileIndex)
{
    File& file = m_files[fileIndex];
    const SourceTokens& t = file.tokens;
    file.function.fill(-1, t.size());
    file.scopeName.fill(QString(), t.size());
    file.fileLocal.fill(false, t.size());
    for (int at = 0; at < t.size(); ++at)
        file.mentionsTextLookup = file.mentionsTextLookup || t.is(at, "TextLookup");

    struct Scope {
        int close;
        int function;
        QString name;
        bool local;
    };
    QList<Scope> scopes;
    for (int at = 0; at < t.size(); ++at) {
        // A scope is dropped only once the walk is past its closing brace, so that brace still
        // belongs to the inside. The opening brace is recorded with the outer scope, because the
        // push comes after the tables are written.
        while (!scopes.isEmpty() && at > scopes.last().close)
            scopes.removeLast();
        const Scope current = scopes.isEmpty() ? Scope {t.size(), -1, QString(), false} : scopes.last();
        file.function[at] = current.function;
        file.scopeName[at] = current.name;
        file.fileLocal[at] = current.local;
        if (!t.is(at, "{") || t.partner(at) < at)
            continue;
        // Starting from a copy lets nested blocks keep the function index, and lets a class in an
        // unnamed namespace stay file-local.
        Scope inner = current;
        inner.close = t.partner(at);

        // Goes back to the token after the previous ";", "{" or "}", where the statement that owns
        // this brace begins.
        int first = at - 1;
        while (first >= 0 && !t.is(first, ";") && !t.is(first, "{") && !t.is(first, "}"))
            --first;
        ++first;
        const int statementParen = find(t, first, at, "(");
        const bool assigned = find(t, first, at, "=") >= 0;
        // For "namespace a::b {" the name kept is b. An unnamed namespace keeps the outer name and
        // marks its contents as file-local.
        if (t.is(first, "namespace") || (t.is(first, "inline") && t.is(first + 1, "namespace"))) {
            if (t.isIdentifier(at - 1) && !t.is(at - 1, "namespace"))
                inner.name = t.at(at - 1).value;
            else
                inner.local = true;
            scopes.append(inner);
            continue;
        }
        int keyword = -1;
        // A parenthesis or "=" before the brace means a function or an initialiser that merely
        // mentions struct. Stopping at enum keeps "enum class" from passing as a class.
        for (int k = first; k < at && statementParen < 0 && !assigned; ++k) {
            if (t.is(k, "enum"))
                break;
            if (t.is(k, "struct") || t.is(k, "class") || t.is(k, "union")) {
                keyword = k;
                break;
            }
        }
        if (keyword >= 0) {
            if (t.isIdentifier(keyword + 1))
                inner.name = t.at(keyword + 1).value;
            // The data members, in order, for reading table rows by field.
            QStringList fields;
            // start is the first token of the current member statement; method records whether
            // that statement had parentheses and so declares no field.
            int start = at + 1;
            bool method = false;
            for (int k = at + 1; k < inner.close; ++k) {
                // Steps past a label such as "public:". Otherwise the next field's statement would
                // begin with public and be dropped.
                if (t.is(k, ":") && start == k - 1 && kNotMemberWords.contains(t.at(k - 1).value)) {
                    start = k + 1;
                    continue;
                }
                if (t.is(k, "(") && t.partner(k) > k) {
                    method = true;
                    k = t.partner(k);
                    continue;
                }
                if (t.is(k, "{") && t.partner(k) > k) {
                    k = t.partner(k);
                    // Braces followed by ";" or "," are a member's initialiser or a nested type,
                    // so the statement goes on. After other braces, such as a method body, a new
                    // statement begins.
                    if (!t.is(k + 1, ";") && !t.is(k + 1, ",")) {
                        start = k + 1;
                        method = false;
                    }
                    continue;
                }
                if (!t.is(k, ";"))
                    continue;
                if (!method && k > start && !kNotMemberWords.contains(t.at(start).value)) {
                    int end = k;
                    // The name is the token before the earliest of these marks: count in "int
                    // count = 0;" and name in "char name[8];".
                    for (const char* stop : {"=", "{", "[", ":"}) {
                        const int found = find(t, start, k, stop);
                        if (found >= 0)
                            end = std::min(end, found);
                    }
                    // Requires a token before the name, so a lone identifier is not taken for a
                    // field.
                    if (end - 1 > start && t.isIdentifier(end - 1))
                        fields.append(t.at(end - 1).value);
                }
                start = k + 1;
                method = false;
            }
            if (!inner.name.isEmpty() && !fields.isEmpty())
                file.structFields.insert(inner.name, fields);
            scopes.append(inner);
            continue;
        }

        // A function body, a lambda body or some other block.
        int j = at - 1;
        // Looks back up to ten tokens for a trailing return type. In "f() -> QString {" j moves to
        // the ")" before the arrow.
        for (int k = j; k >= 0 && k > j - 10; --k) {
            if (t.is(k, ")") || t.is(k, ";") || t.is(k, "{") || t.is(k, "}"))
                break;
            if (t.is(k, "->")) {
                j = k - 1;
                break;
            }
        }
        // The kind is checked too, so a string literal reading "const" is not taken for the
        // keyword.
        while (j >= 0 && kFunctionSuffixWords.contains(t.at(j).value) && t.at(j).kind != SourceTokens::Kind::text)
            --j;
        int open = -1;
        int nameToken = -1;
        if (t.is(j, "]")) {
            nameToken = j;  // a lambda without a parameter list
        } else {
            // Step back over a constructor's member initialisers to its parameter list.
            while (t.is(j, ")") || t.is(j, "}")) {
                // For "A::A(int x) : m_a(x), m_b {x} {" the walk goes from the braces of m_b to
                // the parentheses of m_a, then past the ":" to the ")" of the parameter list,
                // where the name A is found.
                const int opening = t.partner(j);
                if (opening < 0)
                    break;
                if (t.isIdentifier(opening - 1) && (t.is(opening - 2, ",") || t.is(opening - 2, ":"))
                    && !t.is(opening - 2, "::")) {
                    const bool last = t.is(opening - 2, ":");
                    j = opening - 3;
                    if (last && !t.is(j, ")"))
                        break;
                    continue;
                }
                if (t.is(j, ")")) {
                    open = opening;
                    nameToken = opening - 1;
                }
                break;
            }
        }
        if (nameToken < 0) {
            scopes.append(inner);
            continue;
        }
        // The current function becomes the parent, which lets resolveName look from a lambda into
        // the function around it.
        Function function {fileIndex, QString(), QString(), false, current.local, {}, at, current.function};
        if (t.is(nameToken, "]")) {
            // "auto f = [" gives the lambda the name f; one passed straight to a call stays
            // unnamed.
            const int capture = t.partner(nameToken);
            if (capture > 0 && t.is(capture - 1, "=") && t.isIdentifier(capture - 2))
                function.name = t.at(capture - 2).value;
            function.lambda = true;
            function.fileLocal = true;
        } else if (t.isIdentifier(nameToken) && !kControlWords.contains(t.at(nameToken).value)) {
            function.name = t.at(nameToken).value;
            int before = nameToken - 1;
            if (t.is(before, "~"))
                --before;
            // A definition written as "A::f" takes A as its qualifier; one written inside a class
            // or namespace takes the name of that scope.
            if (t.is(before, "::") && t.isIdentifier(before - 1))
                function.qualifier = t.at(before - 1).value;
            else
                function.qualifier = current.name;
        } else {
            scopes.append(inner);
            continue;
        }
        if (open >= 0) {
            for (const auto& [begin, end] : arguments(t, open)) {
                int last = end - 1;
                const int defaulted = find(t, begin, end, "=");
                if (defaulted >= 0)
                    last = defaulted - 1;
                // A name needs a type before it: "const QString& text" gives text, a lone "int" an
                // empty entry. The empty entry keeps later parameters at the positions of their
                // call arguments.
                const bool named = last > begin && t.isIdentifier(last)
                    && (t.isIdentifier(last - 1) || t.is(last - 1, "&") || t.is(last - 1, "*") || t.is(last - 1, "&&")
                        || t.is(last - 1, ">") || t.is(last - 1, ">>"));
                function.parameters.append(named ? t.at(last).value : QString());
            }
        }
        // Taken before the append, so it is the index the new function will have.
        inner.function = int(m_functions.size());
        m_functions.append(function);
        scopes.append(inner);
    }
}

// Records what each name may stand for as a token range, without resolving it yet. Later
// assignments are kept beside the first one, so a name can have several values.
void LookedUpTextCollector::findBindings(int fileIndex)
{
    const File& file = m_files.at(fileIndex);
    const SourceTokens& t = file.tokens;
    auto add = [&](int nameToken, int begin, int end, bool element) {
        const QString& name = t.at(nameToken).value;
        const QString qualifier = t.is(nameToken - 1, "::") && t.isIdentifier(nameToken - 2)
            ? t.at(nameToken - 2).value
            : file.scopeName.at(nameToken);
        m_bindingsByName[name].append(int(m_bindings.size()));
        m_bindings.append({fileIndex, name, qualifier, file.function.at(nameToken), begin, end, element});
    };
    for (int at = 1; at < t.size(); ++at) {
        if (t.is(at, "=")) {
            int nameToken = at - 1;
            // For "rows[] = {" the name lies before the brackets.
            if (t.is(nameToken, "]") && t.partner(nameToken) > 0)
                nameToken = t.partner(nameToken) - 1;
            // An assignment through "." or "->" is left out, since the object it belongs to is not
            // known here.
            if (!t.isIdentifier(nameToken) || t.is(nameToken, "operator") || t.is(nameToken - 1, ".")
                || t.is(nameToken - 1, "->"))
                continue;
            add(nameToken, at + 1, expressionEnd(t, at + 1), false);
        } else if (t.is(at, "for") && t.is(at + 1, "(") && t.partner(at + 1) > at) {
            // In "for (const Row& row : rows)" row is bound to the range expression and marked as
            // an element, so resolveName opens the list instead of returning it.
            const int close = t.partner(at + 1);
            const int colon = find(t, at + 2, close, ":");
            if (colon > 0 && t.isIdentifier(colon - 1))
                add(colon - 1, colon + 1, close, true);
        }
    }
}

// Judges by the token before the full name: "QString label(" is a definition, "return label(" a
// call. For "QString A::label(" the qualifiers are skipped first, so the token judged is QString.
bool LookedUpTextCollector::isDefinition(const SourceTokens& t, int nameToken) const
{
    int before = nameToken - 1;
    if (t.is(before, "::")) {
        before = nameToken - 2;
        while (t.isIdentifier(before) && t.is(before - 1, "::") && t.isIdentifier(before - 2))
            before -= 2;
        --before;
    }
    if (t.is(before, "~"))
        return true;
    if (t.isIdentifier(before))
        return !kExpressionWords.contains(t.at(before).value);
    return t.is(before, ">") || t.is(before, ">>") || t.is(before, "*") || t.is(before, "&") || t.is(before, "&&");
}

// Gives the index of the first matching entry in m_lookups, or -1. Calls through "." or "->" are
// not matched, and neither is the definition of a lookup.
int LookedUpTextCollector::lookupCalled(int fileIndex, int nameToken) const
{
    const File& file = m_files.at(fileIndex);
    const SourceTokens& t = file.tokens;
    if (!t.isIdentifier(nameToken) || !t.is(nameToken + 1, "(") || t.is(nameToken - 1, ".")
        || t.is(nameToken - 1, "->"))
        return -1;
    const QString& name = t.at(nameToken).value;
    bool named = false;
    // Comparing names first spares most tokens the work of finding the caller.
    for (const Lookup& lookup : m_lookups)
        named = named || lookup.name == name;
    if (!named || isDefinition(t, nameToken))
        return -1;
    const bool qualified = t.is(nameToken - 1, "::");
    const QString qualifier = qualified && t.isIdentifier(nameToken - 2) ? t.at(nameToken - 2).value : QString();
    const QString caller = callerQualifier(fileIndex, nameToken);
    for (int index = 0; index < int(m_lookups.size()); ++index) {
        const Lookup& lookup = m_lookups.at(index);
        if (lookup.name != name)
            continue;
        if (lookup.textLookup) {
            // Inside a body: a constructor's initialiser of the member is no call of it.
            if (file.mentionsTextLookup && !qualified && file.function.at(nameToken) >= 0)
                return index;
        } else if (lookup.file >= 0) {
            // A file-bound lookup does not match elsewhere, even if another file has a function of
            // the same name.
            if (lookup.file == fileIndex && (!qualified || qualifier == lookup.qualifier))
                return index;
        } else if (qualified) {
            if (qualifier == lookup.qualifier)
                return index;
        } else if (lookup.qualifier.isEmpty() || lookup.qualifier == caller) {
            // An unqualified call reaches a free function, or a member of the class whose function
            // makes the call.
            return index;
        }
    }
    return -1;
}

// Splits a bracketed list into half-open token ranges; the same code serves call arguments,
// parameter lists and brace lists. "()" gives no range, while a trailing comma as in "{a, b,}"
// gives a last empty one, which resolve turns into an empty value.
QList<QPair<int, int>> LookedUpTextCollector::arguments(const SourceTokens& t, int open) const
{
    QList<QPair<int, int>> ranges;
    const int close = t.partner(open);
    if (close < 0 || close == open + 1)
        return ranges;
    int begin = open + 1;
    while (begin <= close) {
        int end = expressionEnd(t, begin);
        // An unmatched bracket inside makes expressionEnd return the file's token count, which is
        // cut back to this list.
        if (end > close)
            end = close;
        ranges.append({begin, end});
        begin = end + 1;
    }
    return ranges;
}

// Returns the literals and brace lists the range can stand for, plus the function parameters it
// depends on. Several alternatives mean that the value depends on the path taken at run time.
LookedUpTextCollector::Value LookedUpTextCollector::resolve(int fileIndex, int begin, int end, int depth)
{
    Value result;
    const QPair<int, int> key {fileIndex, begin};
    // m_resolving holds the ranges being worked on, so "text = text + more" ends with an empty
    // value instead of endless recursion. The key is removed again before both later returns, so
    // the same range can be resolved afresh.
    if (depth > kMaximumDepth || begin >= end || m_resolving.contains(key))
        return result;
    m_resolving.insert(key);
    const SourceTokens& t = m_files.at(fileIndex).tokens;
    auto merge = [](Value& into, const Value& from) {
        into.alternatives += from.alternatives;
        into.parameters.unite(from.parameters);
    };

    // In "a ? b : c" the value is b or c.
    const int question = find(t, begin, end, "?");
    if (question >= 0) {
        // In "a ? b ? c : d : e" the second "?" raises nested to 1, the first ":" lowers it to 0,
        // and the second ":" is the one that belongs to the outer "?".
        int colon = -1;
        int nested = 0;
        for (int at = question + 1; at < end && colon < 0; ++at) {
            if (isOpening(t, at) && t.partner(at) > at)
                at = t.partner(at);
            else if (t.is(at, "?"))
                ++nested;
            else if (t.is(at, ":") && nested-- == 0)
                colon = at;
        }
        if (colon > 0) {
            // The condition is not resolved, so a literal compared there is not reported as a
            // text.
            merge(result, resolve(fileIndex, question + 1, colon, depth + 1));
            merge(result, resolve(fileIndex, colon + 1, end, depth + 1));
            m_resolving.remove(key);
            return result;
        }
    }

    // Holds the operand being read, which a following subscript or field may still change. For
    // "rows[i].title" it is first the table, then its rows, then their titles; flush moves it to
    // the result when another operand or an operator comes.
    Value current;
    auto flush = [&] {
        merge(result, current);
        current = {};
    };
    int at = begin;
    while (at < end) {
        const SourceTokens::Token& token = t.at(at);
        if (token.kind == SourceTokens::Kind::text) {
            flush();
            current.alternatives.append({false, token.value, fileIndex, at});
            ++at;
        } else if (t.is(at, "{") && t.partner(at) > at) {
            flush();
            // A brace list is kept as a position only; elements and field open it when they are
            // needed.
            current.alternatives.append({true, QString(), fileIndex, at});
            at = t.partner(at) + 1;
        } else if (t.is(at, "(") && t.partner(at) > at) {
            flush();
            current = resolve(fileIndex, at + 1, t.partner(at), depth + 1);
            at = t.partner(at) + 1;
        } else if (t.is(at, "[") && t.partner(at) > at) {
            // The index is ignored, so every element of the list becomes a possible value.
            current = elements(current, depth + 1);
            at = t.partner(at) + 1;
        } else if ((t.is(at, ".") || t.is(at, "->")) && t.isIdentifier(at + 1)) {
            if (t.is(at + 2, "(") && t.partner(at + 2) > at) {
                // The call's arguments are jumped over, so a literal passed to .arg() is not
                // collected.
                at = t.partner(at + 2) + 1;  // a member call keeps the text: .data(), .toString()
            } else {
                current = field(current, t.at(at + 1).value, depth + 1);
                at += 2;
            }
        } else if (token.kind == SourceTokens::Kind::identifier) {
            flush();
            int name = at;
            QString qualifier;
            // For "a::b::c" the qualifier ends up as b and the word as c.
            while (t.isIdentifier(name) && t.is(name + 1, "::") && t.isIdentifier(name + 2)) {
                qualifier = t.at(name).value;
                name += 2;
            }
            const QString& word = t.at(name).value;
            if (t.is(name + 1, "(") && t.partner(name + 1) > name) {
                if (lookupCalled(fileIndex, name) >= 0) {
                    // A looked-up text is a translation, not a source text.
                } else if (kPassThrough.contains(word)) {
                    // Further arguments, such as a length, do not add to the text.
                    const auto given = arguments(t, name + 1);
                    if (!given.isEmpty())
                        current = resolve(fileIndex, given.first().first, given.first().second, depth + 1);
                } else {
                    current = resolveReturns(fileIndex, name, qualifier, word, depth + 1);
                }
                at = t.partner(name + 1) + 1;
            } else {
                current = resolveName(fileIndex, name, qualifier, word, depth + 1);
                at = name + 1;
            }
        } else {
            // Operators end an operand, so both literals of "a" + "b" are kept as separate
            // alternatives.
            flush();
            ++at;
        }
    }
    flush();
    m_resolving.remove(key);
    return result;
}

// Searches from the inside out: the enclosing functions, then the file's own level, then other
// files. The first level with a match decides, so a local name hides an outer one.
LookedUpTextCollector::Value LookedUpTextCollector::resolveName(
    int fileIndex, int at, const QString& qualifier, const QString& name, int depth)
{
    Value value;
    const QList<int> candidates = m_bindingsByName.value(name);
    auto take = [&](const Binding& binding) {
        Value found = resolve(binding.file, binding.begin, binding.end, depth + 1);
        if (binding.element)
            found = elements(found, depth + 1);
        value.alternatives += found.alternatives;
        value.parameters.unite(found.parameters);
    };
    if (qualifier.isEmpty()) {
        // Within a function, assignments are tried before parameters, so a parameter that is given
        // a new value resolves to that value. Where in the function the assignment stands is not
        // considered.
        for (int f = m_files.at(fileIndex).function.at(at); f >= 0; f = m_functions.at(f).parent) {
            bool found = false;
            for (int index : candidates) {
                const Binding& binding = m_bindings.at(index);
                if (binding.file == fileIndex && binding.function == f) {
                    take(binding);
                    found = true;
                }
            }
            if (found)
                return value;
            const int parameter = int(m_functions.at(f).parameters.indexOf(name));
            if (parameter >= 0) {
                // The value is left open as parameter number such-and-such of f, which the
                // constructor uses to turn f into a lookup.
                value.parameters.insert({f, parameter});
                return value;
            }
        }
    }
    bool found = false;
    for (int index : candidates) {
        const Binding& binding = m_bindings.at(index);
        if (binding.file == fileIndex && binding.function < 0
            && (qualifier.isEmpty() || binding.qualifier == qualifier)) {
            take(binding);
            found = true;
        }
    }
    // An unqualified name that is not a constant stays within its file, because an equal name
    // elsewhere is likely to be unrelated.
    if (found || (qualifier.isEmpty() && !isConstantName(name)))
        return value;
    for (int index : candidates) {
        const Binding& binding = m_bindings.at(index);
        if (binding.function < 0 && (qualifier.isEmpty() || binding.qualifier == qualifier))
            take(binding);
    }
    return value;
}

// Gathers the values of the return statements in every function that fits the call, so overloads
// contribute together.
LookedUpTextCollector::Value LookedUpTextCollector::resolveReturns(
    int fileIndex, int at, const QString& qualifier, const QString& name, int depth)
{
    Value value;
    const QString caller = callerQualifier(fileIndex, at);
    for (int index = 0; index < int(m_functions.size()); ++index) {
        const Function& function = m_functions.at(index);
        if (function.name != name)
            continue;
        const bool lambda = function.lambda;
        // A qualified call needs the same qualifier. An unqualified one accepts a function of that
        // name in the same file, or elsewhere a free one or one with the caller's qualifier.
        const bool matches = !qualifier.isEmpty() ? function.qualifier == qualifier
                                                  : function.file == fileIndex
                || (!lambda && !function.fileLocal && (function.qualifier == caller || function.qualifier.isEmpty()));
        if (!matches || (lambda && function.file != fileIndex))
            continue;
        const File& home = m_files.at(function.file);
        const int close = home.tokens.partner(function.body);
        for (int k = function.body + 1; k < close; ++k) {
            // Comparing the function index leaves out the returns of lambdas nested in this body.
            if ((home.tokens.is(k, "return") || home.tokens.is(k, "co_return")) && home.function.at(k) == index) {
                const Value returned = resolve(function.file, k + 1, expressionEnd(home.tokens, k + 1), depth + 1);
                // Parameters are not taken over: they belong to the called function, not to the
                // expression that calls it.
                value.alternatives += returned.alternatives;
            }
        }
    }
    return value;
}

// Opens one level of braces: "{{"a", 1}, {"b", 2}}" gives two rows, still braced. Plain texts are
// dropped, since an element of a text is not a text, while parameters stay so that a table passed
// in remains traceable.
LookedUpTextCollector::Value LookedUpTextCollector::elements(const Value& value, int depth)
{
    Value result;
    result.parameters = value.parameters;
    for (const Alternative& alternative : value.alternatives) {
        if (!alternative.braced)
            continue;
        const SourceTokens& t = m_files.at(alternative.file).tokens;
        for (const auto& [begin, end] : arguments(t, alternative.begin)) {
            const Value element = resolve(alternative.file, begin, end, depth + 1);
            result.alternatives += element.alternatives;
            result.parameters.unite(element.parameters);
        }
    }
    return result;
}

// Turns a field name into a position in the row. With fields name and stored, ".name" on {"a
// number", 7} picks position 0, "a number".
LookedUpTextCollector::Value LookedUpTextCollector::field(const Value& value, const QString& name, int depth)
{
    Value result;
    result.parameters = value.parameters;
    for (const Alternative& alternative : value.alternatives) {
        if (!alternative.braced)
            continue;
        int index = -1;
        // Round 0 looks in the row's own file, round 1 in the others. The row's type is not known,
        // so the first struct found with a field of that name decides.
        for (int file = alternative.file, round = 0; round < 2 && index < 0; ++round) {
            for (int other = 0; other < int(m_files.size()) && index < 0; ++other) {
                if ((round == 0) != (other == file))
                    continue;
                for (const QStringList& fields : m_files.at(other).structFields) {
                    if (fields.contains(name)) {
                        index = int(fields.indexOf(name));
                        break;
                    }
                }
            }
        }
        const auto elements = arguments(m_files.at(alternative.file).tokens, alternative.begin);
        // Skips rows that leave out trailing fields, and names found in no recorded struct.
        if (index < 0 || index >= int(elements.size()))
            continue;
        const Value element = resolve(alternative.file, elements.at(index).first, elements.at(index).second, depth + 1);
        result.alternatives += element.alternatives;
        result.parameters.unite(element.parameters);
    }
    return result;
}

// A lambda has no class of its own, so the search climbs to the nearest ordinary function. Outside
// a function the surrounding class or namespace is used.
QString LookedUpTextCollector::callerQualifier(int fileIndex, int at) const
{
    const File& file = m_files.at(fileIndex);
    for (int f = file.function.at(at); f >= 0; f = m_functions.at(f).parent) {
        if (!m_functions.at(f).lambda)
            return m_functions.at(f).qualifier;
    }
    return file.scopeName.at(at);
}

QString LookedUpTextCollector::place(int fileIndex, int token) const
{
    // Gives the path relative to the root and the line, as in "shell/Menu.cpp:12".
    return m_files.at(fileIndex).path + u':' + QString::number(m_files.at(fileIndex).tokens.at(token).line);
}
