/* The board's 4 MiB SSRAM at 0 holds the code; data, the C library's heap and a 16 KiB stack in
   256 KiB of SRAM. Laid out as the chip images are, so that tools/stack_use.py reads it alike. */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 4M
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 256K
}
ENTRY(Reset_Handler)
SECTIONS
{
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
    .text : { *(.text .text.*) KEEP(*(.init)) KEEP(*(.fini)) } > FLASH
    .rodata : { . = ALIGN(4); *(.rodata .rodata.*) . = ALIGN(4); } > FLASH
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH
    .stack (NOLOAD) : ALIGN(8) { __stack_limit = .; . += 16K; __stack_top = .; } > RAM
    .data : ALIGN(4) { __data_start = .; *(.data .data.*) . = ALIGN(4); __data_end = .; } > RAM AT > FLASH
    __data_load = LOADADDR(.data);
    .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; end = .; } > RAM
}
