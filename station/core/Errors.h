#pragma once

// The station's failures. Each has a text form: our own types give their message alone, a
// state failure "Bad state: " + message, an argument failure "Invalid argument(s): " + message.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

namespace station {

class StationError : public std::exception
{
public:
    explicit StationError(std::string message) : m_message(std::move(message)) {}
    const std::string &message() const { return m_message; }
    // What is shown, sent and stored for this failure.
    virtual std::string text() const { return m_message; }
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A user-facing failure with a message in the station's language.
class AppException : public StationError
{
public:
    using StationError::StationError;
};

// A database file that cannot be opened as it stands (a link, another user's, unreadable,
// damaged, on a full disk): somebody has to deal with the file before any new attempt can work.
class DatabaseFileError : public AppException
{
public:
    using AppException::AppException;
};

class CloudApiError : public StationError
{
public:
    using StationError::StationError;
};

class HostLinkException : public StationError
{
public:
    using StationError::StationError;
};

class HostActionException : public StationError
{
public:
    HostActionException(std::string message, int code = -1)
        : StationError(std::move(message)), m_code(code)
    {
    }
    int code() const { return m_code; }

private:
    int m_code;
};

class PrintTransportError : public StationError
{
public:
    using StationError::StationError;
};

// A call made in a state that does not allow it.
class StateError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "Bad state: " + message(); }
};

// A call with an argument that is not acceptable.
class ArgumentError : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "Invalid argument(s): " + message(); }
};

// A value of the wrong kind where another was expected (a string where a number must stand,
// a stored column of the wrong type).
class TypeFailure : public StationError
{
public:
    using StationError::StationError;
};

// A value out of the range its reader accepts.
class RangeFailure : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "RangeError: " + message(); }
};

// A text that could not be read in the format expected.
class FormatFailure : public StationError
{
public:
    using StationError::StationError;
    std::string text() const override { return "FormatException: " + message(); }
};

// The text form of any failure.
std::string errorText(const std::exception &error);
std::string errorText(std::exception_ptr error);

// What a person is shown for a failure, on every screen: the text form without the prefixes
// that only tell the kind of failure ("Bad state: ", "Invalid argument(s): "), and, where the
// text is in another language (a library's, a reader's, an older peer's), Chinese words for
// the kind of failure instead, the text itself going to the log. A failure's text form that
// was stored or received (a host's answer, a pull's last error) reads the same way.
std::string screenText(const std::exception &error);
std::string screenText(std::exception_ptr error);
std::string screenText(const std::string &textForm);
// The words of a failure's text form that a person reads, when it gave them in the station's
// language (without the kind prefixes); none when the text is somebody else's.
std::optional<std::string> ownWords(const std::string &textForm);

} // namespace station
