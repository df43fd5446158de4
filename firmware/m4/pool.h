#ifndef POOL_H
#define POOL_H

#include <stdint.h>

/* Web connections at once: as many as lwIP has connections. */
#define POOL_CONNECTIONS 8

/* Requests no block could answer since start. */
uint32_t pool_refused(void);

#endif
