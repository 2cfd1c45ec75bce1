# Runs last in the install: every manual page is compressed (gzip -9n, no
# name or time stamp, so that two builds give the same bytes), the pages of
# the programs that another page describes are links to it, and the
# changelog is compressed.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(GLOB_RECURSE pages "${root}/share/man/*.[1-8]")
set(texts ${pages})
if(EXISTS "${root}/share/doc/tavserver/changelog")
  list(APPEND texts "${root}/share/doc/tavserver/changelog")
endif()
foreach(text ${texts})
  execute_process(COMMAND gzip -9nf "${text}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${text}")
  endif()
endforeach()

# link_pages(PAGE PROGRAM...): PROGRAM's page in PAGE's section is PAGE.
function(link_pages page)
  get_filename_component(dir "${root}/share/man/${page}" DIRECTORY)
  get_filename_component(name "${page}" NAME)
  string(REGEX REPLACE ".*\\.([1-8])\\.gz$" "\\1" section "${name}")
  if(NOT EXISTS "${dir}/${name}")
    return()
  endif()
  foreach(program ${ARGN})
    file(CREATE_LINK "${name}" "${dir}/${program}.${section}.gz" SYMBOLIC)
  endforeach()
endfunction()
link_pages(man8/TAVserver.8.gz ROVododoro ZURarevor REVuvodAzaz setScheduler)
link_pages(man1/tavsim.1.gz tavsim-drive cdrecord-dummy cdrdao-dummy growisofs-dummy dvd+rw-format-dummy
           dvd+rw-mediainfo-dummy mkisofs-dummy readcd-dummy TAVverify-dummy)
