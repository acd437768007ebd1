#include <cstdio>
#include <string>

#include "platform/posix/block_device.h"

namespace fsvc::block_device {

namespace {

// The first character of a one-line sysfs file, or 0 when it cannot be read.
char FirstCharacter(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return 0;
    const int c = std::fgetc(file);
    std::fclose(file);
    return c == EOF ? 0 : static_cast<char>(c);
}

}  // namespace

int Rotational(const std::string& sysDevBlock, unsigned major, unsigned minor) {
    const std::string device =
        sysDevBlock + "/" + std::to_string(major) + ":" + std::to_string(minor);
    // The entry is a link to the device's folder; a partition's folder lies in its disk's, and
    // ".." after the link is resolved from where it leads.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        const char flag = FirstCharacter(device + queue);
        if (flag == '0' || flag == '1') return flag - '0';
    }
    return -1;
}

}  // namespace fsvc::block_device
