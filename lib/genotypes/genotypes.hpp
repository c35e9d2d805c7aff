// The genotype library in one include: the topic headers of the genotype matrix, the SNP file, the
// codes, the packed codec, variance, LD, map, clean copies, quality control, Mendelian checks and
// exports.
#pragma once
#include "genotypes/clean_files.hpp"
#include "genotypes/codes.hpp"
#include "genotypes/exports.hpp"
#include "genotypes/ld.hpp"
#include "genotypes/map.hpp"
#include "genotypes/mendelian.hpp"
#include "genotypes/packed.hpp"
#include "genotypes/parent_progeny.hpp"
#include "genotypes/qc.hpp"
#include "genotypes/snp_file.hpp"
#include "genotypes/state.hpp"
#include "genotypes/variance.hpp"
