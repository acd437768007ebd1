#include "platform/virtual_disk.h"

#include <cctype>
#include <initializer_list>

namespace fsvc {
namespace {

// `text` upper-cased, without the spaces before it.
std::string Normalised(const std::string& text) {
    std::string upper;
    for (const char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.erase(0, upper.find_first_not_of(' '));
    return upper;
}

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> prefixes) {
    for (const char* prefix : prefixes) {
        if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool IsVirtualDiskName(const std::string& vendor, const std::string& model) {
    // SCSI vendors of QEMU's, VMware's, Hyper-V's and VirtualBox's disks ("Msft" with the model
    // "Virtual Disk"); on an emulated ATA disk the vendor is "ATA" (or none) and the model names
    // the host.
    return StartsWithAny(Normalised(vendor), {"QEMU", "VMWARE", "MSFT", "VBOX"}) ||
           StartsWithAny(Normalised(model),
                         {"QEMU", "VMWARE", "VBOX", "VIRTUAL DISK", "VIRTUAL HD"});
}

}  // namespace fsvc
