#!/usr/bin/env bash
# Passwords, identifiers and encryption headers come from the system's random source only
# (core/SecureRandom, or OpenSSL's RAND_bytes): no general-purpose generator, which a seed or
# a copied process could replay, is used anywhere in the program's sources.
#   no-seeded-random.sh SOURCE-FOLDER
set -uo pipefail
generators='#include *<random>|mt19937|minstd_rand|ranlux[0-9]|knuth_b|default_random_engine|random_device|QRandomGenerator|\b(rand|random|[dl]rand48)\s*\(\s*\)|\b(srand|srandom|srand48|seed48|rand_r|[ejmn]rand48)\s*\('
if found=$(grep -rnE "$generators" "$1"); then
  echo "general-purpose random generators in the program:" >&2
  echo "$found" >&2
  exit 1
fi
echo "no general-purpose random generator in $1"
