/* TM4C123GH6PGE (Fenwo, Lumbo): 256 KiB flash, 32 KiB SRAM. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}
__stack_size = 4K;
/* The C library's number formatting takes its big-number buffers from this pool (see syscalls.cpp). */
__libc_pool_size = 3K;
INCLUDE tm4c_sections.ld
