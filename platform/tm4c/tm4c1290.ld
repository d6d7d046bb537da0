/* TM4C1290 (Dralo3): 1 MiB flash, 256 KiB SRAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 1024K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 256K
}
__stack_size = 4K;
/* The C library's number formatting takes its big-number buffers from this pool (see syscalls.cpp). */
__libc_pool_size = 4K;
INCLUDE tm4c_sections.ld
