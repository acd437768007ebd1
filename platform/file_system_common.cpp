// The file services that both backends build the same way from the others.
#include "platform/file_system.h"

namespace fsvc {

bool WriteFileAtomic(const CString& path, const std::string& bytes, WriterAccess access) {
    AtomicFileWriter file(path, access);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace fsvc
