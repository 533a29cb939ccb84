// The file service slot, the per-thread last error and the error texts,
// shared by every implementation of the file services.
#include "platform/Files.h"

#include "platform/Service.h"

namespace platform {
namespace {

// thread_local, so a failure on one thread never overwrites the code another thread is about to
// report.
thread_local uint32_t lastError = 0;

// OsFileSystem is the slot's fallback, which Files() returns until SetFiles installs an override.
ServiceSlot<IFileSystem> slot(&OsFileSystem);

}  // namespace

IFileSystem& Files() { return slot.Get(); }
IFileSystem* SetFiles(IFileSystem* fs) { return slot.Set(fs); }

uint32_t LastErrorCode() { return lastError; }
// The single store behind every failure report: each implementation records its code here before
// returning its failing result.
void SetLastErrorCode(uint32_t code) { lastError = code; }

std::string ErrorText(uint32_t code) {
  // The texts are fixed English strings keyed by Windows error numbers, so a code reads the same
  // on every platform.
  switch (code) {
    case kErrorSuccess:
      return "The operation completed successfully.";
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorPathNotFound:
      return "The system cannot find the path specified.";
    case kErrorTooManyOpenFiles:
      return "The system cannot open the file.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case kErrorNotEnoughMemory:
      return "Not enough storage is available to process this command.";
    case kErrorWriteProtect:
      return "The media is write protected.";
    case kErrorNotReady:
      return "The device is not ready.";
    case kErrorSeek:
      return "The drive cannot locate a specific area or track on the disk.";
    case kErrorWriteFault:
      return "The system cannot write to the specified device.";
    case kErrorReadFault:
      return "The system cannot read from the specified device.";
    case kErrorGenFailure:
      return "A device attached to the system is not functioning.";
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorHandleEof:
      return "Reached the end of the file.";
    case kErrorNotSupported:
      return "The request is not supported.";
    case kErrorFileExists:
      return "The file exists.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorDiskFull:
      return "There is not enough space on the disk.";
    case kErrorNegativeSeek:
      return "An attempt was made to move the file pointer before the beginning of the file.";
    case kErrorBusy:
      return "The requested resource is in use.";
    case kErrorFilenameExcedRange:
      return "The filename or extension is too long.";
    case kErrorFileTooLarge:
      return "The file size exceeds the limit allowed and cannot be saved.";
    case kErrorCantResolveFilename:
      return "The name of the file cannot be resolved by the system.";
    default:
      // A code with no text of its own, such as 1234, yields "System error 1234.".
      return "System error " + std::to_string(code) + ".";
  }
}

}  // namespace platform
