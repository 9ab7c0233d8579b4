/* The built-in profile as kavo-retrieve --write-synthetic writes it, for the
 * C hosts of the C API: the sample column of its range_km,sample lines (the
 * header line skipped).  Exits with `status`, naming `program` and the file,
 * when the file cannot be read or the memory is not there. */
#ifndef KR_TEST_RECORD_FILE_H
#define KR_TEST_RECORD_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static double *read_record(const char *program, const char *path, int64_t *count, int status)
{
    FILE *f = fopen(path, "r");
    char line[256];
    int64_t n = 0, cap = 4096;
    double *v = (double *)malloc((size_t)cap * sizeof *v);
    if (!f || !v) {
        fprintf(stderr, "%s: cannot read %s\n", program, path);
        exit(status);
    }
    while (fgets(line, sizeof line, f)) {
        const char *comma = strchr(line, ',');
        if (!comma || line[0] < '0' || line[0] > '9')
            continue; /* the header */
        if (n == cap) {
            double *w = (double *)realloc(v, (size_t)(cap *= 2) * sizeof *v);
            if (!w)
                exit(status);
            v = w;
        }
        v[n++] = strtod(comma + 1, NULL);
    }
    fclose(f);
    *count = n;
    return v;
}

#endif
