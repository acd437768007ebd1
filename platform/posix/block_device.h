// What Linux tells of the block device under a file system, read from sysfs.
#pragma once

#include <string>

namespace fsvc::block_device {

// The queue/rotational flag (1 or 0) of the disk that holds the block device `major`:`minor`,
// read under `sysDevBlock` (/sys/dev/block, or a copy of its shape in a test). A partition has no
// queue of its own; its disk's is read. -1 where there is no such device (a RAM, network or
// overlay file system) or the flag cannot be read.
int Rotational(const std::string& sysDevBlock, unsigned major, unsigned minor);

}  // namespace fsvc::block_device
