#pragma once
// The error type of the whole system. Failures are values: functions return
// std::expected<T, Error>; nothing throws across a module boundary.
#include <cstdint>
#include <expected>
#include <string_view>

enum class Error : uint16_t {
    // Numbered engine errors; the numbers are shown to users and kept in logs.
    OutOfMemory = 1,
    AudioInitFailed = 103,
    StreamStartFailed = 104,
    TooManyNodes = 105,
    OutOfBuffers = 106,
    UnsupportedGroupType = 107,
    UnsupportedType = 108,
    NodeNotFound = 109,
    PortOutOfRange = 110,
    PortAlreadyConnected = 111,
    PortLimitExceeded = 112,
    IncompatiblePortTypes = 113,
    WouldCreateCycle = 114,

    // Named errors (reading files and text, folders, plugins, devices).
    UnexpectedToken = 1000,
    InvalidEnumTag,
    InvalidNumber,
    InvalidCharacter,
    Overflow,
    DuplicateField,
    MissingField,
    UnknownField,
    LengthMismatch,
    SyntaxError,
    UnexpectedEndOfInput,
    FileTooBig,
    NameTooLong,
    FileNotFound,
    AccessDenied,
    ReadFailed,
    WriteFailed,
    AppDataDirUnavailable,  // no HOME, so no place for the data folder
    NotInitialized,
    Unsupported,
    Unavailable,
    ConnectionNotFound,
    InvalidName,
    SystemResources,
    Unexpected,
    ShaderCompileFailed,
    ShaderLinkFailed,
    NodeTypeMismatch,  // saved data of one node type offered to a node of another
    NoSpaceLeft,       // a text does not fit the buffer it must go into
    // User plugins: loading, bundles and descriptors.
    TooManyPlugins,
    OpenFailed,
    MalformedBundle,
    UnsupportedBundle,
    NoBuildForPlatform,
    MissingSymbol,
    IncompatibleVersion,
    MalformedDescriptor,
    NoPluginId,
    Canceled,          // stopped on request before the work was done
    NoAudio,           // a sound file that opens but holds no frames or no channels
};

// The error's name as printed in logs and messages ("OutOfBuffers").
std::string_view errorName(Error error);

// The number shown beside engine errors; named errors have no user-facing number
// and report their enumerator value.
constexpr uint16_t errorCode(Error error) { return static_cast<uint16_t>(error); }

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;
