/* mps2-an386 as QEMU maps it: the program in ZBT SSRAM1 at 0 (where -kernel loads it, again at
 * every reset), its RAM in ZBT SSRAM2/3 at 0x20000000, and the 16 MiB PSRAM at 0x21000000 as
 * the device's flash: the board's main memory, which QEMU backs with a file, so the slots and
 * the record outlive QEMU. Nothing of the program lies there, and nothing clears it. */
MEMORY
{
  CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 4M
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 4M
  FLASH (rw) : ORIGIN = 0x21000000, LENGTH = 16M
}

ENTRY(reset_handler)
/* What the stack may take; the figures count it as RAM. */
stack_size = 16K;

SECTIONS
{
  .text : {
    KEEP(*(.vectors))
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
  } > CODE
  .ARM.exidx : { *(.ARM.exidx*) } > CODE
  data_load = .;
  .data : AT(data_load) {
    data_start = .;
    *(.data*)
    . = ALIGN(4);
    data_end = .;
  } > RAM
  .bss (NOLOAD) : {
    bss_start = .;
    *(.bss*)
    *(COMMON)
    . = ALIGN(8);
    bss_end = .;
  } > RAM
  .stack (NOLOAD) : {
    . = ALIGN(8);
    . += stack_size;
    stack_top = .;
  } > RAM
  flash_base = ORIGIN(FLASH);
  flash_size = LENGTH(FLASH);
}
