#pragma once

#include <QByteArray>
#include <QStringView>

#include <functional>
#include <span>
#include <vector>

//! Writes JSON byte for byte as QJsonDocument does (Indented or Compact): four-space indents, empty
//! containers as "[\n<indent>]", non-ASCII kept as UTF-8, control characters as "\u00xx" in lower case,
//! lone surrogates as "\udxxx", whole doubles within ±2^53 as integers. One difference: U+FEFF is written
//! "\ufeff", since Qt's parser drops it raw at the start of a string. The caller writes object keys in
//! QJsonObject's order (sorted by UTF-16).
class JsonWriter
{
public:
    enum class Layout {
        Pretty, //!< QJsonDocument::Indented
        Compact, //!< QJsonDocument::Compact
    };
    explicit JsonWriter(Layout layout);

    void beginArray();
    void endArray();
    //! Goes on inside an array begun elsewhere: the next value is written as its first element, with that
    //! element's indent, and the array is never closed here. Joined with elementSeparator(), such pieces make
    //! the array's body.
    void continueArray();
    static QByteArrayView elementSeparator(Layout layout) { return layout == Layout::Pretty ? ",\n" : ","; }
    //! Pieces of one document in order, valid while the sink that gets them runs.
    using Pieces = std::span<const QByteArrayView>;
    using PieceSink = std::function<void(Pieces pieces)>;
    //! A whole document that is one array of `count` elements, each encoded apart as continueArray()
    //! writes it: the same bytes as one writer would make, handed to `sink` at once as the brackets, the
    //! separators and the elements themselves, never copied together.
    static void writeArray(
        Layout layout, qsizetype count, const std::function<QByteArray(qsizetype)>& element, const PieceSink& sink);
    void beginObject();
    void endObject();
    //! The key of the next value in the current object.
    void key(QStringView name);
    void value(QStringView text);
    void value(qint64 number);
    void value(bool flag);
    //! As QJsonDocument writes a double: the shortest form that reads back, null when not finite.
    void value(double number);
    //! Text known to need no escaping (base64, for example), written as a string.
    void plainValue(QByteArrayView ascii);
    //! A value that is JSON already, written as it is.
    void rawValue(QByteArrayView json);

    //! Ends the document (a pretty one with a newline).
    void finish();
    //! What has been written.
    const QByteArray& bytes() const { return m_buffer; }
    QByteArray takeBytes() { return std::move(m_buffer); }

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);
    void indent(qsizetype depth);
    void string(QStringView text);

    Layout m_layout;
    QByteArray m_buffer;
    std::vector<qsizetype> m_counts; //!< elements written so far in each open container
    bool m_afterKey = false;
};
