// The cabinet extractor's file-handle layer (the files the cabinet library opens, reads and
// seeks through its callbacks), its exceptions and the compression-type word routines.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive/engine/qrn_streams.h"
#include "platform/cabinet/fdi.h"

namespace kavelin::archive {

class TCabinetFileHandler {
 public:
  virtual ~TCabinetFileHandler() = default;
  // A handle, or -1 with `Error` -1.
  virtual cabinet::INT_PTR Open(const std::string& Name, int OpenFlags, int Mode, int& Error,
                                std::int64_t StartOffset) = 0;
  virtual std::uint32_t Read(cabinet::INT_PTR Handle, void* Buffer, int& Error, std::uint32_t Count) = 0;
  virtual std::uint32_t Write(cabinet::INT_PTR Handle, const void* Buffer, int& Error, std::uint32_t Count) = 0;
  virtual int Close(cabinet::INT_PTR Handle, int& Error) = 0;
  // Positions relative to the file's start offset.
  virtual std::int64_t Seek(cabinet::INT_PTR Handle, std::int64_t Distance, int& Error, int Origin) = 0;
  virtual bool Delete(const std::string& Name, int& Error) = 0;
};

// Files as streams; a handle is the stream's file handle. Each file keeps the offset its
// cabinet starts at (behind a stub), and every absolute position is shifted by it.
class TStreamCabinetFileHandler : public TCabinetFileHandler {
 public:
  cabinet::INT_PTR Open(const std::string& Name, int OpenFlags, int Mode, int& Error,
                        std::int64_t StartOffset) override;
  std::uint32_t Read(cabinet::INT_PTR Handle, void* Buffer, int& Error, std::uint32_t Count) override;
  std::uint32_t Write(cabinet::INT_PTR Handle, const void* Buffer, int& Error, std::uint32_t Count) override;
  int Close(cabinet::INT_PTR Handle, int& Error) override;
  std::int64_t Seek(cabinet::INT_PTR Handle, std::int64_t Distance, int& Error, int Origin) override;
  bool Delete(const std::string& Name, int& Error) override;
  std::size_t OpenCount() const { return files_.size(); }

 private:
  struct Open_ {
    std::unique_ptr<TFileStream32> stream;
    std::int64_t start = 0;
  };
  std::map<cabinet::INT_PTR, Open_> files_;
};

class ECabinetError : public std::runtime_error {
 public:
  ECabinetError(int Code, int Type);
  int ErrorCode, ErrorType;
};

class EApiError : public std::runtime_error {
 public:
  explicit EApiError(int SystemError);
};

// Compression-type words.
inline int CompressionTypeFromTCOMP(std::uint16_t w) { return w & 0x000F; }
inline int CompressionLevelFromTCOMP(std::uint16_t w) { return (w >> 4) & 0x0F; }
inline int CompressionMemoryFromTCOMP(std::uint16_t w) { return (w >> 8) & 0x1F; }
inline std::uint16_t TCOMPfromTypeLevelMemory(int type, int level, int memory) {
  return static_cast<std::uint16_t>(memory << 8 | level << 4 | type);
}
inline int LZXCompressionWindowFromTCOMP(std::uint16_t w) { return (w >> 8) & 0x1F; }
inline std::uint16_t TCOMPfromLZXWindow(int w) { return static_cast<std::uint16_t>(w << 8 | 3); }

}  // namespace kavelin::archive
