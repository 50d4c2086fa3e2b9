// reference-server: plays the personnel web service on loopback for tests, benchmarks and the demo.

#include "reference_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

// Returns the exit status so that main can report and leave in one statement. A 2 means the server
// never got going; main returns 1 when the server's run itself fails.
int fail(const QString& message) {
    std::fprintf(stderr, "reference-server: %s\n", qPrintable(message));
    return 2;
}

// A non-negative whole number, or nothing.
std::optional<qint64> count(const QString& text) {
    // The ok flag tells a real 0 from a failed parse, which also returns 0. Empty text, trailing
    // letters and numbers too large for 64 bits clear it: "0" gives 0, while "80x" and "-1" give
    // nothing.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

// Declares the options, copies them into ReferenceServerOptions, checks the numbers and
// credentials, and only then binds and runs. A bad argument therefore ends the program before a
// port is taken.
int main(int argc, char** argv) {
    // Has to exist before the parser processes its arguments and before the server is used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("reference-server"));

    // The option objects below serve twice: they are registered with the parser, then used as keys
    // to look up their values. Those declared with a default always yield a value; for the others
    // isSet tells an option left out from one given as empty text.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves FP_pegawai, FP_waktu and FP_fingerprint under /ravo-api/index.php/ as the station uses them, over\n"
        "HTTP, or HTTPS with --tls-cert and --tls-key. Prints \"listening ADDR:PORT\" once ready, then one line per\n"
        "request."));
    parser.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                    QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                  QStringLiteral("N"), QStringLiteral("8080"));
    const QCommandLineOption roster(QStringLiteral("roster"),
                                    QStringLiteral("File of <item> elements (nip, nama, golongan, ruang, finger_id), "
                                                   "served inside <xml>...</xml>; read on every request."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption rosterProlog(
        QStringLiteral("roster-prolog"),
        QStringLiteral("What comes before <xml> in the roster reply (default an XML declaration of utf-8; empty for "
                       "none). The roster file's bytes are sent as they are."),
        QStringLiteral("TEXT"));
    const QCommandLineOption rosterContentType(QStringLiteral("roster-content-type"),
                                               QStringLiteral("Content-Type of the roster reply."),
                                               QStringLiteral("TYPE"), QStringLiteral("application/xml"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("Require Basic credentials (401 otherwise). Prefer --password-file."),
                                  QStringLiteral("NAME:PASSWORD"));
    // Keeps the password off the command line, where other users of the machine may see it in the
    // process list.
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("Require the Basic credentials on the file's first line, "
                                                         "as NAME:PASSWORD."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption records(
        QStringLiteral("records"),
        QStringLiteral("Append each upload it accepts (a 2xx status and a reply of four characters, spaces around "
                       "it aside), as one JSON line of its five form fields as sent plus the raw body, to FILE. "
                       "Refused uploads are not kept."),
        QStringLiteral("FILE"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("Serve HTTPS with this certificate (PEM, the server's own first, "
                                                    "then any intermediates); needs --tls-key."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"), QStringLiteral("The certificate's private key (PEM)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral("Serve the roster only to this SatuanOrganisasiID, as the query "
                                                 "gives it once percent-decoded; any other gets a roster without "
                                                 "items."),
                                  QStringLiteral("ID"));
    const QCommandLineOption acceptReply(QStringLiteral("accept-reply"),
                                         QStringLiteral("Reply to an upload (default \"true\", four characters)."),
                                         QStringLiteral("TEXT"), QStringLiteral("true"));
    const QCommandLineOption time(
        QStringLiteral("time"),
        QStringLiteral("The whole FP_waktu reply, instead of \"HH:MM:SS DD-MM-YYYY\" in quotes "
                       "from the local clock."),
        QStringLiteral("TEXT"));
    const QCommandLineOption delay(QStringLiteral("delay-ms"), QStringLiteral("Wait before answering any request."),
                                   QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption status(QStringLiteral("status"), QStringLiteral("HTTP status of every endpoint's reply."),
                                    QStringLiteral("N"), QStringLiteral("200"));
    const QCommandLineOption refuseEvery(QStringLiteral("refuse-every"),
                                         QStringLiteral("Every Nth upload gets a reply of another length."),
                                         QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption refuseFinger(
        QStringLiteral("refuse-finger"),
        QStringLiteral("Uploads of this finger_id get 404 {\"status\":false,\"message\":\"pegawai tidak ditemukan\"}."),
        QStringLiteral("ID"));
    // Has no default, because 0 is a valid length and could not stand for "not given".
    const QCommandLineOption replyBytes(QStringLiteral("reply-bytes"),
                                        QStringLiteral("Upload replies of N bytes instead of --accept-reply."),
                                        QStringLiteral("N"));
    parser.addOptions({listen, port, roster, rosterProlog, rosterContentType, user, passwordFile, records, acceptReply,
                       time, delay, status, refuseEvery, refuseFinger, replyBytes, tlsCert, tlsKey, unit});
    // Handles --help and unknown options itself by printing and ending the process, so the code
    // below runs only with arguments that parsed.
    parser.process(app);

    station::ReferenceServerOptions options;
    options.listen = parser.value(listen);
    options.rosterFile = parser.value(roster);
    // An empty prolog is a valid choice, so it is copied only when given; otherwise the default in
    // ReferenceServerOptions stays.
    if (parser.isSet(rosterProlog)) {
        options.rosterProlog = parser.value(rosterProlog).toUtf8();
    }
    options.rosterContentType = parser.value(rosterContentType).toUtf8();
    options.recordsFile = parser.value(records);
    // True when exactly one of the two is given. With neither, both file names below stay empty.
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        return fail(QStringLiteral("--tls-cert and --tls-key go together"));
    }
    options.tlsCertificate = parser.value(tlsCert);
    options.tlsKey = parser.value(tlsKey);
    if (parser.isSet(unit)) {
        options.unitId = parser.value(unit).toUtf8();
    }
    options.acceptReply = parser.value(acceptReply).toUtf8();
    if (parser.isSet(refuseFinger)) {
        options.refuseFinger = parser.value(refuseFinger).toUtf8();
    }
    if (parser.isSet(time)) {
        options.timeReply = parser.value(time).toUtf8();
    }

    // Defaults pass through the same parsing as typed values, so an empty optional here means that
    // the text given was no non-negative whole number.
    const std::optional<qint64> portValue = count(parser.value(port));
    const std::optional<qint64> delayValue = count(parser.value(delay));
    const std::optional<qint64> statusValue = count(parser.value(status));
    const std::optional<qint64> refuseValue = count(parser.value(refuseEvery));
    // The test for a value comes first and short-circuits, so an empty optional is never
    // dereferenced. Port 0 passes and leaves the choice to the system.
    if (!portValue || *portValue > 65535) {
        return fail(QStringLiteral("--port wants a number from 0 to 65535"));
    }
    if (!delayValue || !statusValue || *statusValue < 100 || *statusValue > 599 || !refuseValue) {
        return fail(QStringLiteral("--delay-ms and --refuse-every want a number, --status one from 100 to 599"));
    }
    options.port = static_cast<int>(*portValue);
    options.delayMs = static_cast<int>(*delayValue);
    options.status = static_cast<int>(*statusValue);
    options.refuseEvery = static_cast<int>(*refuseValue);
    if (parser.isSet(replyBytes)) {
        // Stored as an optional, so 0 bytes remains distinct from the option being absent, in
        // which case --accept-reply decides the reply.
        options.replyBytes = count(parser.value(replyBytes));
        if (!options.replyBytes) {
            return fail(QStringLiteral("--reply-bytes wants a number"));
        }
    }

    QByteArray credentials;
    // The password file wins when both options are given; --user is then ignored.
    if (parser.isSet(passwordFile)) {
        QFile file(parser.value(passwordFile));
        if (!file.open(QIODevice::ReadOnly)) {
            return fail(QStringLiteral("cannot read %1").arg(file.fileName()));
        }
        credentials = file.readLine();
        // readLine keeps the line ending. The loop removes either character as often as it occurs,
        // so a file saved with CR LF gives the same credentials as one with LF. Spaces are kept as
        // part of the password.
        while (credentials.endsWith('\n') || credentials.endsWith('\r')) {
            credentials.chop(1);
        }
    } else if (parser.isSet(user)) {
        credentials = parser.value(user).toUtf8();
    }
    if (!credentials.isEmpty()) {
        // Basic authentication joins name and password with a colon before encoding, so text
        // without one could match no client's header.
        if (!credentials.contains(':')) {
            return fail(QStringLiteral("credentials must read NAME:PASSWORD"));
        }
        // The full header value a client has to send, worked out once: a:b becomes "Basic YTpi".
        options.expectedAuthorization = "Basic " + credentials.toBase64();
    }

    station::ReferenceServer server(options);
    QString error;
    // Returns the port actually bound, which with --port 0 is known only now. On failure the
    // reason comes back through error.
    const std::optional<int> bound = server.bind(&error);
    if (!bound) {
        return fail(error);
    }
    // An IPv6 address has colons of its own, so it is bracketed to keep the port apart: ::1 on
    // port 8080 is shown as [::1]:8080.
    const QString shownAddress = options.listen.contains(u':') ? u'[' + options.listen + u']' : options.listen;
    std::printf("listening %s:%d\n", qPrintable(shownAddress), *bound);
    // Output to a pipe is buffered in blocks. Without the flush, a program waiting for this line
    // before sending its first request could wait indefinitely.
    std::fflush(stdout);
    return server.run() ? 0 : 1;
}
