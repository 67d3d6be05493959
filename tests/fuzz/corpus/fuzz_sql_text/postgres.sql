do $body$ begin perform 1; end $body$;
create function f() returns int begin atomic select 1; end;
DEFINE x = 1
PROMPT &x
