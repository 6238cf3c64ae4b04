/*
 * Turns an Error value into the text of its enumerator through one switch. A local macro builds
 * both the case label and the returned string from a single token, so the two cannot drift apart.
 * The results are views of string literals, valid for the whole run, with nothing to allocate or
 * free.
 */
#include "error.h"

std::string_view errorName(Error error) {
    switch (error) {
// The # operator quotes the token: BW_ERROR_NAME(Overflow) becomes case Error::Overflow: return
// "Overflow"; so renaming an enumerator here also changes its text.
#define BW_ERROR_NAME(name) \
    case Error::name:       \
        return #name;
        BW_ERROR_NAME(OutOfMemory)
        BW_ERROR_NAME(AudioInitFailed)
        BW_ERROR_NAME(StreamStartFailed)
        BW_ERROR_NAME(TooManyNodes)
        BW_ERROR_NAME(OutOfBuffers)
        BW_ERROR_NAME(UnsupportedGroupType)
        BW_ERROR_NAME(UnsupportedType)
        BW_ERROR_NAME(NodeNotFound)
        BW_ERROR_NAME(PortOutOfRange)
        BW_ERROR_NAME(PortAlreadyConnected)
        BW_ERROR_NAME(PortLimitExceeded)
        BW_ERROR_NAME(IncompatiblePortTypes)
        BW_ERROR_NAME(WouldCreateCycle)
        BW_ERROR_NAME(UnexpectedToken)
        BW_ERROR_NAME(InvalidEnumTag)
        BW_ERROR_NAME(InvalidNumber)
        BW_ERROR_NAME(InvalidCharacter)
        BW_ERROR_NAME(Overflow)
        BW_ERROR_NAME(DuplicateField)
        BW_ERROR_NAME(MissingField)
        BW_ERROR_NAME(UnknownField)
        BW_ERROR_NAME(LengthMismatch)
        BW_ERROR_NAME(SyntaxError)
        BW_ERROR_NAME(UnexpectedEndOfInput)
        BW_ERROR_NAME(FileTooBig)
        BW_ERROR_NAME(NameTooLong)
        BW_ERROR_NAME(FileNotFound)
        BW_ERROR_NAME(AccessDenied)
        BW_ERROR_NAME(ReadFailed)
        BW_ERROR_NAME(WriteFailed)
        BW_ERROR_NAME(AppDataDirUnavailable)
        BW_ERROR_NAME(NotInitialized)
        BW_ERROR_NAME(Unsupported)
        BW_ERROR_NAME(Unavailable)
        BW_ERROR_NAME(ConnectionNotFound)
        BW_ERROR_NAME(InvalidName)
        BW_ERROR_NAME(SystemResources)
        BW_ERROR_NAME(Unexpected)
        BW_ERROR_NAME(ShaderCompileFailed)
        BW_ERROR_NAME(ShaderLinkFailed)
        BW_ERROR_NAME(NodeTypeMismatch)
        BW_ERROR_NAME(NoSpaceLeft)
        BW_ERROR_NAME(Canceled)
#undef BW_ERROR_NAME
    }
    // Reached by a value that matches no case above. Without a default label, compilers can still
    // warn about an enumerator the switch lacks.
    return "UnknownError";
}
