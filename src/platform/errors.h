#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

//! Base of every error the studio throws; message() is the sentence the user reads.
class StudioError : public std::exception
{
public:
    explicit StudioError(QString message);

    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

//! The application's own error: one ready-made Chinese sentence.
class PelinoAppError : public StudioError
{
public:
    using StudioError::StudioError;
};

//! An answer of the service outside 200–299. Its text is the detail alone, never the status.
class APIRequestError : public StudioError
{
public:
    APIRequestError(int status, QString detail);

    int status() const { return m_status; }
    const QString& detail() const { return message(); }

private:
    int m_status;
};

//! A cancelled operation ("已取消").
class CancelledError : public StudioError
{
public:
    CancelledError();
};

//! A store or value that cannot be decoded; the message names the key.
class DecodingError : public StudioError
{
public:
    using StudioError::StudioError;
};

//! A file that could not be written or moved.
class FileError : public StudioError
{
public:
    using StudioError::StudioError;
};
