-- Customers of the demo product.
create table customer (
  customer_id integer primary key,
  name        varchar(200) not null,
  logo        bytea,
  note        text
);

insert into customer (customer_id, name) values (1, 'ТОВ "Приклад"');
insert into customer (customer_id, name) values (2, 'ФОП Іваненко');
