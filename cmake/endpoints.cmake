# Host names of the release environments. Four domains, ten hosts; reserved .example names by default.
set(TESSALUNE_DOMAIN_MAIN "tessalune.example" CACHE STRING "Main domain of the update servers")
set(TESSALUNE_DOMAIN_DOMESTIC "tessalune-cn.example" CACHE STRING "Domain that the domestic rewrite maps to")
set(TESSALUNE_DOMAIN_OVERSEAS "tessalune-global.example" CACHE STRING "Domain of the overseas environment")
set(TESSALUNE_DOMAIN_EDU "tessalune-edu.example" CACHE STRING "Domain of the education environment")
