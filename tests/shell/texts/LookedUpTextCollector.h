#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "SourceTokens.h"

// Every source text the program looks up in the text tables, read from its sources.
//
// A lookup is a call of `localizedText`, a call of a text lookup a platform type is handed (a
// member or parameter declared `TextLookup`), or a call of a function or named lambda that
// passes one of its own parameters on to a lookup (so `AIError::localized` and the platform's
// error helpers count without being listed). `translatedTextIfPresent` is not one: its callers
// expect rows that may be missing and bring their own fallback. The
// looked-up argument is followed back to its string literals: through `QStringLiteral` and
// `QString::fromUtf8`, constants (`const QString kName = QStringLiteral("…")`, `const char*
// const kName = "…"`, in the file or, when named kName or qualified, anywhere), local
// variables, range-for variables over tables, fields of table rows and functions that return
// a source text. An argument that leads to no literal is computed at run time; it is listed
// as untraced.
class LookedUpTextCollector {
public:
    struct Text {
        QString text;
        QString place;  // "path:line" of the literal, relative to the root
        QString lookup;  // "path:line" of the lookup that reaches it
    };

    // Reads every .h and .cpp below `root` (the fragments under shell/texts excepted).
    explicit LookedUpTextCollector(const QString& root);

    const QList<Text>& texts() const { return m_texts; }
    // "path:line" of each lookup whose argument leads to no literal.
    const QStringList& untraced() const { return m_untraced; }

private:
    struct File {
        QString path;
        SourceTokens tokens;
        QList<int> function;  // the innermost function or lambda around each token, or -1
        QList<QString> scopeName;  // the innermost class or namespace name around each token
        QList<bool> fileLocal;  // whether the token is in an unnamed namespace
        QHash<QString, QStringList> structFields;  // struct name → its data members in order
        bool mentionsTextLookup = false;
    };
    struct Function {
        int file;
        QString name;  // empty for an unnamed lambda
        QString qualifier;  // the class or namespace it belongs to
        bool lambda;
        bool fileLocal;
        QStringList parameters;
        int body;  // the opening brace
        int parent;
    };
    struct Binding {
        int file;
        QString name;
        QString qualifier;
        int function;
        int begin;
        int end;
        bool element;  // a range-for variable: one element of the expression's value
    };
    struct Lookup {
        QString name;
        QString qualifier;  // "" for a free function any file may call
        int file;  // -1 unless only callable inside one file
        bool textLookup;  // a `TextLookup` member or parameter: callable in files naming the type
        int argument;
    };
    // One possible value of an expression: a text, or a braced list (a table row or table).
    struct Alternative {
        bool braced = false;
        QString text;
        int file = -1;
        int begin = -1;  // the text token, or the braced list's opening brace
    };
    struct Value {
        QList<Alternative> alternatives;
        QSet<QPair<int, int>> parameters;  // (function, parameter) the value comes from
    };

    void readFile(const QString& root, const QString& path);
    // Calls `visit` with the value of the looked-up argument of every lookup, in file order.
    void forEachLookup(const std::function<void(int file, int at, const Value& value)>& visit);
    void findScopes(int fileIndex);
    void findBindings(int fileIndex);
    int lookupCalled(int fileIndex, int nameToken) const;
    bool isDefinition(const SourceTokens& tokens, int nameToken) const;
    QList<QPair<int, int>> arguments(const SourceTokens& tokens, int open) const;
    Value resolve(int fileIndex, int begin, int end, int depth);
    Value resolveName(int fileIndex, int at, const QString& qualifier, const QString& name, int depth);
    Value resolveReturns(int fileIndex, int at, const QString& qualifier, const QString& name, int depth);
    Value elements(const Value& value, int depth);
    Value field(const Value& value, const QString& name, int depth);
    // The class or namespace of the function around token `at` (lambdas looked through).
    QString callerQualifier(int fileIndex, int at) const;
    QString place(int fileIndex, int token) const;

    QList<File> m_files;
    QList<Function> m_functions;
    QList<Binding> m_bindings;
    QHash<QString, QList<int>> m_bindingsByName;
    QList<Lookup> m_lookups;
    QList<Text> m_texts;
    QStringList m_untraced;
    QSet<QPair<int, int>> m_resolving;
};
