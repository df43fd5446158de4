#ifndef LWIPOPTS_H
#define LWIPOPTS_H

/* lwIP on the M4 as a board runs it: no operating system (the raw API, one loop), every pool
 * fixed at build time, nothing from malloc. The sizes are the board's: they are what a crowd of
 * clients meets. */

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0 /* lwIP is called from the loop only, never from an interrupt */
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_UDP 0
#define LWIP_TCP 1
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP 1
#define LWIP_RAW 0
#define LWIP_DHCP 0
#define LWIP_DNS 0
#define LWIP_IGMP 0
#define LWIP_STATS 0
#define LWIP_NETIF_HOSTNAME 0

#define MEM_LIBC_MALLOC 0
#define MEMP_MEM_MALLOC 0
#define MEM_ALIGNMENT 4
/* lwIP's own heap, a static array: the answers' heads and bodies that tcp_write copies. */
#define MEM_SIZE (24 * 1024)
#define PBUF_POOL_SIZE 24
#define MEMP_NUM_PBUF 16
/* Connections at once, both services together; the upgrade ports keep 4 of them at most. */
#define MEMP_NUM_TCP_PCB 8
#define MEMP_NUM_TCP_PCB_LISTEN 3
#define MEMP_NUM_TCP_SEG 48
/* lwIP's own timers and the upgrade port's three (the deadlines, the pause, the write). */
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 4)

#define TCP_MSS 1460
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (4 * TCP_MSS)
#define TCP_SND_QUEUELEN (4 * TCP_SND_BUF / TCP_MSS)
#define TCP_LISTEN_BACKLOG 0

#define LWIP_RAND() board_random()
#ifndef __ASSEMBLER__
#include <stdint.h>
uint32_t board_random(void);
#endif

#endif
