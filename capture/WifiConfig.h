#pragma once
// Where the Wi-Fi camera is and how patiently the link talks to it. The
// endpoint comes from the [wifi] section of Device.ini in the program folder
// (a missing file or key means the built-in value); the timings are fixed in
// the program and only tests shorten them.
#include <QString>
#include <string>

struct WifiConfig {
    // --- Device.ini [wifi] -------------------------------------------------
    std::string host = "10.10.1.1";   // Host: IPv4 dotted address
    int probePort = 15006;            // ProbePort: identification greeting
    int buttonPort = 15002;           // ButtonPort: shutter button
    int streamPort = 8196;            // StreamPort: HTTP MJPEG
    std::string streamPath = "/?.mjpg";  // StreamPath
    // Prefix: the greeting's first three characters, case-sensitive. The
    // value of our deployments' cameras is "QRV"; a value that is not three
    // characters long is a set-up error and falls back to it.
    QString prefix = kDefaultPrefix;
    static inline const QString kDefaultPrefix = QStringLiteral("QRV");

    // --- timings (milliseconds) ---------------------------------------------
    int connectTimeoutMs = 2000;    // one connection attempt
    int attemptPauseMs = 1000;      // between probe attempts
    int pollMs = 50;                // greeting / button poll pause
    int probeFailures = 2;          // failed connections of a probe's life before "lost"
    int greetingTimeoutMs = 5000;   // a connection that sends no matching greeting is dropped
    int maxGreetingBytes = 64 * 1024;   // ... as is one that talks this much without a match
    int reconnectPauseMs = 1000;    // before the button / stream connection is made again
    int openTimeoutMs = 3000;       // stream open
    int readTimeoutMs = 3000;       // one stream picture; longer is a stall
    int stopTickMs = 100;           // the longest a thread waits before looking at its stop flag

    // Device.ini in CQuorvelApp::ProgramFolder(); ill-formed values keep the
    // built-in ones.
    static WifiConfig Load();
    static WifiConfig Load(const QString& iniFile);

    std::string StreamUrl() const;   // "http://<host>:<port><path>"
};
