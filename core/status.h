#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace station {

// Which of the station's files a status names, so that its words can call the file by what it is.
enum class FileRole { None, Folder, Setting, Credentials, StateFile, Lock, Database };

namespace status_internal {
// One address per cause type: a status keeps its cause together with the type the cause belongs to.
template <typename Cause>
inline constexpr char kCauseTag = 0;
}  // namespace status_internal

// The outcome of an operation at a module boundary: ok, or an error of a kind with the details its words need.
// The layers below the station's work choose no words for the operator: they say what went wrong (the kind, and
// a cause of their own module, see because()) and about what (the file, the host, the system's error, a size and
// its bound); the words are made where they are shown, in work/. Details never hold a secret.
class Status {
public:
    // What callers tell apart.
    enum class Kind {
        Ok,
        NotFound,     // the file, the name or the database is not there
        Unsafe,       // a file the station does not take: a link, not a regular file, another user's, one others
                      // may read, one swapped while it was opened
        Busy,         // held by another for now: a locked database, lookups still waiting
        Full,         // no room: the disk
        Corrupt,      // there, but not what it should hold
        BadValue,     // a value the station cannot work with: a setting, an address, a file beyond its bound
        NoReply,      // the peer did not answer, or its answer broke off, was no answer or went beyond its bound
        Refused,      // the peer or the system said no: a certificate, the TLS handshake, a read-only file
        Unavailable,  // what the operation needs cannot be had: a library not ready, memory, the authorities
        Stopped,      // the station is stopping
        Failed,       // anything else: an I/O error, a library's other errors
    };

    static Status ok() { return Status(); }
    static Status error(Kind kind) { return Status(kind); }
    static Status notFound() { return Status(Kind::NotFound); }
    static Status unsafe() { return Status(Kind::Unsafe); }
    static Status busy() { return Status(Kind::Busy); }
    static Status full() { return Status(Kind::Full); }
    static Status corrupt() { return Status(Kind::Corrupt); }
    static Status badValue() { return Status(Kind::BadValue); }
    static Status noReply() { return Status(Kind::NoReply); }
    static Status refused() { return Status(Kind::Refused); }
    static Status unavailable() { return Status(Kind::Unavailable); }
    static Status stopped() { return Status(Kind::Stopped); }
    static Status failed() { return Status(Kind::Failed); }
    // An error whose words are chosen already, by code above the work's words (a tool, a test, a bench): the
    // words are its detail.
    static Status error(QString words, Kind kind = Kind::Failed) { return Status(kind).withDetail(std::move(words)); }

    Kind kind() const { return m_kind; }
    bool isOk() const { return m_kind == Kind::Ok; }
    explicit operator bool() const { return isOk(); }
    bool isNotFound() const { return m_kind == Kind::NotFound; }
    bool isUnsafe() const { return m_kind == Kind::Unsafe; }
    bool isBusy() const { return m_kind == Kind::Busy; }
    bool isFull() const { return m_kind == Kind::Full; }
    bool isCorrupt() const { return m_kind == Kind::Corrupt; }
    bool isBadValue() const { return m_kind == Kind::BadValue; }
    bool isNoReply() const { return m_kind == Kind::NoReply; }
    bool isRefused() const { return m_kind == Kind::Refused; }
    bool isUnavailable() const { return m_kind == Kind::Unavailable; }
    bool isStopped() const { return m_kind == Kind::Stopped; }

    // The module's own cause, finer than the kind: an enumeration of the module that made the status
    // (FileCause, DatabaseCause, HttpCause, ...).
    template <typename Cause>
    Status& because(Cause cause) {
        static_assert(std::is_enum_v<Cause>);
        m_causeTag = &status_internal::kCauseTag<Cause>;
        m_cause = static_cast<int>(cause);
        return *this;
    }
    // The cause, when it is one of that enumeration.
    template <typename Cause>
    std::optional<Cause> cause() const {
        return m_causeTag == &status_internal::kCauseTag<Cause> ? std::optional<Cause>(static_cast<Cause>(m_cause))
                                                                : std::nullopt;
    }
    template <typename Cause>
    bool is(Cause cause) const {
        return this->cause<Cause>() == cause;
    }
    bool hasCause() const { return m_causeTag != nullptr; }

    Status& withFile(FileRole role, QString path) {
        m_fileRole = role;
        m_file = std::move(path);
        return *this;
    }
    // The peer: a host name or address as written, or the whole address that could not be used.
    Status& withHost(QString host, int port = 0) {
        m_host = std::move(host);
        m_port = port;
        return *this;
    }
    // errno.
    Status& withSystemError(int error) {
        m_systemError = error;
        return *this;
    }
    // A library's own code: SQLite's result code, libcurl's, a certificate check's, the name service's.
    Status& withCode(int code) {
        m_code = code;
        return *this;
    }
    // What was found (a size, an owner, a time waited, a mode) and what is allowed (the bound, the owner it should
    // be).
    Status& withValues(qint64 found, qint64 allowed) {
        m_found = found;
        m_allowed = allowed;
        return *this;
    }
    // The library's own words (SQLite's, the name service's), a reader's text for the developer, the piece of a
    // value that is at fault, or the words chosen already (error()).
    Status& withDetail(QString detail) {
        m_detail = std::move(detail);
        return *this;
    }
    // The failure this one comes from, when it has words of its own (a name lookup under a request).
    Status& withInner(Status inner) {
        m_inner = std::make_shared<const Status>(std::move(inner));
        return *this;
    }
    // The file, when this is an error that names none yet.
    Status& orInFile(FileRole role, const QString& path) {
        if (!isOk() && m_file.isEmpty()) {
            withFile(role, path);
        }
        return *this;
    }

    FileRole fileRole() const { return m_fileRole; }
    const QString& file() const { return m_file; }
    const QString& host() const { return m_host; }
    int port() const { return m_port; }
    int systemError() const { return m_systemError; }
    int code() const { return m_code; }
    qint64 found() const { return m_found; }
    qint64 allowed() const { return m_allowed; }
    const QString& detail() const { return m_detail; }
    const Status* inner() const { return m_inner.get(); }

    bool operator==(const Status& other) const {
        return m_kind == other.m_kind && m_causeTag == other.m_causeTag && m_cause == other.m_cause &&
               m_fileRole == other.m_fileRole && m_file == other.m_file && m_host == other.m_host &&
               m_port == other.m_port && m_systemError == other.m_systemError && m_code == other.m_code &&
               m_found == other.m_found && m_allowed == other.m_allowed && m_detail == other.m_detail &&
               (m_inner == other.m_inner || (m_inner && other.m_inner && *m_inner == *other.m_inner));
    }

private:
    Status() = default;
    explicit Status(Kind kind) : m_kind(kind) {}

    Kind m_kind = Kind::Ok;
    const char* m_causeTag = nullptr;
    int m_cause = 0;
    FileRole m_fileRole = FileRole::None;
    QString m_file;
    QString m_host;
    int m_port = 0;
    int m_systemError = 0;
    int m_code = 0;
    qint64 m_found = 0;
    qint64 m_allowed = 0;
    QString m_detail;
    std::shared_ptr<const Status> m_inner;
};

// The kind of a failed system call, by its errno.
Status::Kind kindOfSystemError(int error);

// A value, or the error that prevented it.
template <typename T>
class StatusOr {
public:
    StatusOr(T value) : m_value(std::move(value)), m_status(Status::ok()) {}  // NOLINT: implicit on purpose
    StatusOr(Status error) : m_status(std::move(error)) {}                    // NOLINT: implicit on purpose

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }
    const Status& status() const { return m_status; }

    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    T& operator*() & { return *m_value; }
    const T* operator->() const { return &*m_value; }
    T* operator->() { return &*m_value; }

private:
    std::optional<T> m_value;
    Status m_status;
};

}  // namespace station
