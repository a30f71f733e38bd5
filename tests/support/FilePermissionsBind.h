#pragma once

// While one lives, the permissions of files and folders bind this thread as they bind any other
// user, also when the tests run as root: the powers that pass over them are out of its effective
// set, and come back when it goes. Capabilities are per thread: the station's file work under
// test runs on this one.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace station::test {

class FilePermissionsBind
{
public:
    FilePermissionsBind()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct bound[2] = {m_saved[0], m_saved[1]};
        bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_bound = ::syscall(SYS_capset, &m_header, bound) == 0;
    }
    ~FilePermissionsBind()
    {
        if (m_bound)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    FilePermissionsBind(const FilePermissionsBind &) = delete;
    FilePermissionsBind &operator=(const FilePermissionsBind &) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_bound = false;
};

} // namespace station::test
