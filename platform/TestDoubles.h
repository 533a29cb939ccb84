// Stand-ins for the time, volume and random services that tests of every
// layer install with ScopedService: clocks whose tick count runs fast (so
// waits measured in ticks, like the password check of a protected container,
// cost no real time), a volume that allows one huge part, "random" bytes
// that are the same in every run, and a whole in-memory platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Random.h"
#include "platform/Service.h"
#include "platform/Volumes.h"

namespace platform {

// The system's local time and time-zone rules, with fast ticks.
class FastTickClock : public IClock {
 public:
  CalendarTime LocalNow() override { return os_.LocalNow(); }
  uint32_t TickCount() override { return ticks_ += 64; }
  // Waiting costs no real time either.
  void Pause(uint32_t milliseconds) override { ticks_ += milliseconds; }
  bool LocalToUtc(FileTimeValue local, FileTimeValue& utc) override { return os_.LocalToUtc(local, utc); }
  bool UtcToLocal(FileTimeValue utc, FileTimeValue& local) override { return os_.UtcToLocal(utc, local); }

 private:
  IClock& os_ = OsClock();
  uint32_t ticks_ = 0;
};

// Local time = UTC, a settable "now", and fast ticks.
class FixedClock : public IClock {
 public:
  CalendarTime LocalNow() override { return Now; }
  uint32_t TickCount() override { return ticks_ += 64; }
  void Pause(uint32_t milliseconds) override { ticks_ += milliseconds; }
  bool LocalToUtc(FileTimeValue local, FileTimeValue& utc) override {
    utc = local;
    return true;
  }
  bool UtcToLocal(FileTimeValue utc, FileTimeValue& local) override {
    local = utc;
    return true;
  }
  CalendarTime Now{2024, 3, 2, 5, 10, 20, 30, 0};

 private:
  uint32_t ticks_ = 0;
};

// An NTFS volume on a 5.1 system with a tebibyte free, so the part-size
// probe allows a part far larger than any test file and one part holds the
// whole container.
class UnlimitedVolumes : public IVolumes {
 public:
  OsVersionRecord VersionRecord() override { return {2, 5, 1}; }
  bool FileSystemName(const std::string&, const std::string&, std::string& name) override {
    name = "NTFS";
    return true;
  }
  bool FreeBytesAvailable(const std::string&, const std::string&, int64_t& bytes) override {
    bytes = int64_t{1} << 40;
    return true;
  }
};

// Random bytes 0, 1, 2, ... 255, 0, 1, ...
class CountingRandom : public IRandom {
 public:
  void Fill(void* buffer, size_t count) override {
    auto* p = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) p[i] = next_++;
  }

 private:
  uint8_t next_ = 0;
};

// The in-memory platform of a test or a fuzz target: a memory file system,
// the clock `ClockT` and the unlimited volume, installed as the services for
// the lifetime of this object.
template <class ClockT>
class MemoryPlatform {
 public:
  MemoryFileSystem Memory;
  ClockT Time;

 private:
  UnlimitedVolumes volumes_;
  ScopedService<IFileSystem> useMemory_{SetFiles, Memory};
  ScopedService<IClock> useTime_{SetClock, Time};
  ScopedService<IVolumes> useVolumes_{SetVolumes, volumes_};
};

}  // namespace platform
