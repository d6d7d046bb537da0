/* Partial link of the firmware objects for the simulated board: gathers every firmware global into two
   sections so that a reset can restore initialised data and zero the rest, as the chip's start-up does. */
SECTIONS
{
    fw_data : { *(.data .data.* .gnu.linkonce.d.*) }
    fw_bss : { *(.bss .bss.* .gnu.linkonce.b.* COMMON) }
}
