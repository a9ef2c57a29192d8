/* avr-libc's ATOMIC_BLOCK for the firmware's code built on the PC: the
 * block runs once, and firmware_host_interrupts_off counts that the chip's
 * interrupts would be off in it, so that what must run so can tell. */
#ifndef VEXUL_FIRMWARE_HOST_ATOMIC_H
#define VEXUL_FIRMWARE_HOST_ATOMIC_H

#ifdef __cplusplus
extern "C" {
#endif
extern int firmware_host_interrupts_off;
#ifdef __cplusplus
}
#endif

#define ATOMIC_RESTORESTATE
#define ATOMIC_BLOCK(type)                                                   \
  for (int atomic_once_ = (++firmware_host_interrupts_off, 1); atomic_once_; \
       atomic_once_ = (--firmware_host_interrupts_off, 0))

#endif
