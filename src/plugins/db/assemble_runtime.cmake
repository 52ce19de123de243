# Assembles the private PostgreSQL runtime folder:
#   <out>/lib/postgresql/15/bin   postgres and initdb (copied: the server finds its share and lib
#                                 folders relative to its own resolved path)
#   <out>/lib/postgresql/15/lib   the server modules the workspace needs, and our vector module
#   <out>/share/postgresql/15     the server's share tree with only the extensions we use
# Inputs: PG_BINDIR, PG_PKGLIBDIR, PG_SHAREDIR, PG_VERSION, OUT, VECTOR_MODULE, VECTOR_SOURCE_DIR.
cmake_minimum_required(VERSION 3.25)

set(bin ${OUT}/lib/postgresql/${PG_VERSION}/bin)
set(lib ${OUT}/lib/postgresql/${PG_VERSION}/lib)
set(share ${OUT}/share/postgresql/${PG_VERSION})
file(MAKE_DIRECTORY ${bin} ${lib} ${share}/extension)

foreach(program postgres initdb)
  file(COPY_FILE ${PG_BINDIR}/${program} ${bin}/${program} ONLY_IF_DIFFERENT)
endforeach()

# Procedural language, text search stemmers and encoding conversions are loaded by initdb itself.
file(GLOB modules ${PG_PKGLIBDIR}/plpgsql.so ${PG_PKGLIBDIR}/dict_snowball.so ${PG_PKGLIBDIR}/pg_trgm.so
     ${PG_PKGLIBDIR}/*_and_*.so)
foreach(module IN LISTS modules)
  get_filename_component(name ${module} NAME)
  file(COPY_FILE ${module} ${lib}/${name} ONLY_IF_DIFFERENT)
endforeach()
file(COPY_FILE ${VECTOR_MODULE} ${lib}/vector.so ONLY_IF_DIFFERENT)

# The share tree without the contrib extensions we do not ship.
file(GLOB share_items RELATIVE ${PG_SHAREDIR} ${PG_SHAREDIR}/*)
foreach(item IN LISTS share_items)
  if(item STREQUAL "extension" OR item STREQUAL "man" OR item STREQUAL "contrib")
    continue()
  endif()
  if(IS_DIRECTORY ${PG_SHAREDIR}/${item})
    file(COPY ${PG_SHAREDIR}/${item} DESTINATION ${share} USE_SOURCE_PERMISSIONS)
  else()
    file(COPY_FILE ${PG_SHAREDIR}/${item} ${share}/${item} ONLY_IF_DIFFERENT)
  endif()
endforeach()
file(GLOB extension_files ${PG_SHAREDIR}/extension/plpgsql* ${PG_SHAREDIR}/extension/pg_trgm*
     ${VECTOR_SOURCE_DIR}/vector.control ${VECTOR_SOURCE_DIR}/vector--*.sql)
foreach(f IN LISTS extension_files)
  get_filename_component(name ${f} NAME)
  file(COPY_FILE ${f} ${share}/extension/${name} ONLY_IF_DIFFERENT)
endforeach()
file(WRITE ${OUT}/.complete "${PG_VERSION}\n")
