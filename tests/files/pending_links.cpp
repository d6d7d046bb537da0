// Stand-ins used only while the test program is built against part of the firmware
// (VELSO_FW_ONLY); the firmware's own definitions win whenever they are linked.
#include <cstdint>

__attribute__((weak)) int microSD_flg;
__attribute__((weak)) int handle_m2m_comm(void) {
    return 0;
}
