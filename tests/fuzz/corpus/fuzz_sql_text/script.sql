create table t (id integer, name varchar(20));
insert into t values (1, 'it''s; :x');
begin
  null;
end;
/
SET SCAN OFF
select :a, $$ ; $$, E'\' ;' from t -- ;
/* /* ; */ */;
