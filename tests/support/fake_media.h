#pragma once

#include "fake_http_server.h"
#include "fixture_audio.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QUrl>

#include <chrono>

// A storage host for the audio and cover links of generation results, served in-process on a loopback
// port of its own (another origin than the Quorvel service, as the real links are).
//
// GET /media/<name>  the registered bytes with the registered Content-Type (none when empty), status and
//                    delay; an unknown name: 404 "no route". Redirects answer their status with Location.
// No authorisation is expected; tests check that none arrives.
class FakeMediaHost
{
public:
    //! Listens on a free loopback port; false when it cannot.
    bool listen() { return m_http.listen(); }
    FakeHttpServer& http() { return m_http; }

    //! Serves `body` under /media/<name> and returns its link.
    QUrl add(const QString& name, const QByteArray& body, const QByteArray& mimeType,
        std::chrono::milliseconds delay = std::chrono::milliseconds(0), int status = 200);
    //! A sine tone of `seconds` at `frequency` Hz made by ffmpeg (cached per process), served as above.
    QUrl addTone(const QString& name, FixtureAudio::Format format, double seconds, const QByteArray& mimeType,
        std::chrono::milliseconds delay = std::chrono::milliseconds(0), int frequency = 440);
    //! A small JPEG of one colour.
    QUrl addCover(const QString& name, const QColor& colour, int size = 64);
    //! Answers /media/<name> with a redirect to `target`.
    QUrl addRedirect(const QString& name, const QUrl& target, int status = 302);

    //! The bytes of a cached tone (made on first use); empty when ffmpeg failed.
    static QByteArray tone(FixtureAudio::Format format, double seconds, int frequency = 440);
    //! JPEG bytes of a square of one colour.
    static QByteArray jpeg(const QColor& colour, int size = 64);

private:
    FakeHttpServer m_http;
};
